# SPDX-License-Identifier: Apache-2.0
"""The harness's clean-log check at tear-down: a server's unexpected error
line fails the test that started it and is shown; a class's allow list
passes, and a refused token leaves no error line to allow. A crashed child
or a core file fails a test whatever the log level and allow lists, also
for a server a class shares."""
import os
import signal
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


def crash_a_child(server):
    """SIGSEGV to one child; the server replaces it and goes on serving."""
    os.kill(server.child_pids()[0], signal.SIGSEGV)
    assert server.wait_for_log(r"exit signal Segmentation fault"), server.log()
    response = server.request("GET", "/index.html")
    assert response.status == 200, response


class CrashesAChild(harness.ServerTestCase):
    log_allowed = (r".*",)  # no allow list lets a crash pass

    def test_it(self):
        crash_a_child(self.start_server(log_level="warn"))


class LeavesACoreFile(harness.ServerTestCase):
    def test_it(self):
        server = self.start_server(check_log=False)
        server.write("cores/core.4242", b"\0")


class SharesACrashedServer(harness.ServerTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = harness.ApacheServer(cls)
        cls.server.start()

    def test_it(self):
        crash_a_child(self.server)


FAULT_CONFIG = """
LoadModule vl_fault_module %s
<Location /fault>
    SetHandler vl-fault
</Location>
"""


class ReadsPastABlock(harness.ServerTestCase):
    """A module's fault inside a server of the sanitizer build."""

    def test_it(self):
        module = harness.build_dir() / "tests" / "mod_vl_fault.so"
        server = self.start_server(extra_config=FAULT_CONFIG % module, log_level="warn")
        try:
            server.request("GET", "/fault")
        except (OSError, harness.http.client.HTTPException):
            pass  # the child aborted in the middle of the answer
        assert server.wait_for_log(r"exit signal Abort"), server.log()


def run(case):
    result = unittest.TestResult()
    unittest.TestSuite([case("test_it")]).run(result)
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


class CrashAtTearDown(unittest.TestCase):
    def test_a_crashed_child_or_a_core_file_fails_the_test(self):
        for case, evidence in ((CrashesAChild, "exit signal Segmentation fault (11)"),
                               (LeavesACoreFile, "core file ")):
            with self.subTest(case=case.__name__):
                result = run(case)
                self.assertEqual(len(result.failures), 1, result.errors)
                report = result.failures[0][1]
                self.assertIn("test_harness.%s.test_it: a process of the server on port " % case.__name__,
                              report)
                self.assertIn(evidence, report)

    def test_a_crash_in_a_server_shared_by_a_class_fails_at_class_tear_down(self):
        result = run(SharesACrashedServer)
        self.assertEqual(result.failures, [])
        self.assertEqual(len(result.errors), 1)
        holder, report = result.errors[0]
        self.assertIn("tearDownClass", str(holder))
        self.assertIn("test_harness.SharesACrashedServer: a process of the server on port ", report)
        self.assertIn("exit signal Segmentation fault (11)", report)


@unittest.skipUnless(os.environ.get("VL_SERVER_PRELOAD"), "servers run without a sanitizer runtime")
class SanitizerReportAtTearDown(unittest.TestCase):
    def test_a_sanitizer_report_in_a_server_fails_the_test(self):
        result = run(ReadsPastABlock)
        self.assertEqual(len(result.failures), 1, result.errors)
        report = result.failures[0][1]
        self.assertIn("test_harness.ReadsPastABlock.test_it: a process of the server on port ", report)
        self.assertIn("ERROR: AddressSanitizer: heap-buffer-overflow", report)
        self.assertIn("exit signal Abort (6)", report)


class ServerSettings(harness.ServerTestCase):
    def test_servers_run_under_the_mpm_the_environment_names(self):
        server = self.start_server()
        mpm = os.environ.get("VL_MPM") or "event"
        self.assertIn("[mpm_%s:notice]" % mpm, server.error_log())
        self.assertIn("[mpm_prefork:notice]", self.start_server(mpm="prefork").error_log())


def load_tests(loader, tests, pattern):
    # The cases above are run by the three checks below them, not on their own.
    suite = loader.loadTestsFromTestCase(CleanLogAtTearDown)
    suite.addTests(loader.loadTestsFromTestCase(CrashAtTearDown))
    suite.addTests(loader.loadTestsFromTestCase(SanitizerReportAtTearDown))
    suite.addTests(loader.loadTestsFromTestCase(ServerSettings))
    return suite


if __name__ == "__main__":
    unittest.main()
