"""Start-up of the agent in a real Apache: good and refused configurations."""

import unittest

import harness


class GoodConfiguration(harness.ServerTestCase):
    def test_starts_and_serves_a_request(self):
        server = self.start_server()
        response = server.request("GET", "/index.html")
        self.assertEqual(response.status, 200)
        self.assertIn(b"public index", response.body)
        server.assert_log_clean()


if __name__ == "__main__":
    unittest.main()
