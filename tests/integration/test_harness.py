"""The harness's clean-log check at tear-down: a server's unexpected error
line fails the test that started it and is shown; a class's allow list and
a refused token's lines pass."""
import unittest

import harness
import sessions

UNHANDLED = 'Configuration option "velmoracookiepath" [line 1] is unhandled'


def leave_an_error_line(test):
    """A server that logs one [error] line at start-up and still serves."""
    return test.start_server(
        vl_config=harness.vl_directives(extra=["VelmoraConfigurationFile conf.d/vl.conf"]),
        files={"conf.d/vl.conf": "velmoracookiepath /x\n"})


class LeavesAnError(harness.ServerTestCase):
    def test_it(self):
        leave_an_error_line(self)


class AllowsTheError(harness.ServerTestCase):
    log_allowed = (r'Configuration option "velmoracookiepath" \[line 1\] is unhandled',)

    def test_it(self):
        leave_an_error_line(self)


class RefusesAToken(harness.ServerTestCase):
    def test_it(self):
        server = self.start_server()
        response = server.request("GET", "/protected/index.html",
                                  headers=sessions.cookie_header(sessions.token()[:-8] + "AAAAAAAA"))
        assert response.status in (302, 500), response


def run(case):
    result = unittest.TestResult()
    case("test_it").run(result)
    return result


class CleanLogAtTearDown(unittest.TestCase):
    def test_an_unexpected_line_fails_the_test_and_is_shown(self):
        result = run(LeavesAnError)
        self.assertEqual(len(result.failures), 1, result.errors)
        report = result.failures[0][1]
        self.assertIn("test_harness.LeavesAnError.test_it: unexpected lines in the error log", report)
        self.assertIn(UNHANDLED, report)

    def test_the_class_allow_list_and_a_refused_token_pass(self):
        for case in (AllowsTheError, RefusesAToken):
            with self.subTest(case=case.__name__):
                result = run(case)
                self.assertEqual(result.errors + result.failures, [])
                self.assertEqual(result.testsRun, 1)


def load_tests(loader, tests, pattern):
    # The three cases above are run by CleanLogAtTearDown, not on their own.
    return loader.loadTestsFromTestCase(CleanLogAtTearDown)


if __name__ == "__main__":
    unittest.main()
