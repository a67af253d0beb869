"""The connection-information service through the control protocol, with a plain HTTP client."""

import http.client
import shutil
import ssl
import unittest
import urllib.error
import urllib.request

from support import SimulatorCase


def post(port, target="/info", headers=None, body=b"", connection=None):
    conn = connection or http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    conn.request("POST", target, body=body, headers=headers or {})
    response = conn.getresponse()
    result = (response.status, dict(response.getheaders()), response.read())
    if connection is None:
        conn.close()
    return result


class InfoReplyTest(SimulatorCase):
    def setUp(self):
        super().setUp()
        self.server = self.open_server()
        self.info = self.control("open_info", server=self.server["id"])

    def set(self, **settings):
        return self.control("set_info", id=self.info["id"], **settings)

    def test_plain_reply_names_the_server(self):
        status, headers, body = post(self.info["port"])
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "text/xml; charset=euc-kr")
        expected = ('<?xml version="1.0" encoding="EUC-KR"?>\r\n<quro_data code="200">\r\n'
                    "\t<ip>127.0.0.1</ip>\r\n\t<port>%d</port>\r\n</quro_data>\r\n" % self.server["port"])
        self.assertEqual(body, expected.encode())

    def test_altered_replies(self):
        port = self.server["port"]
        cases = [
            # (settings, the whole body, or a part of it when not whole)
            ({"code": 500}, b'<quro_data code="500">', False),
            ({"top": "other_data"}, b'<other_data code="200">', False),
            ({"port_text": "5000x"}, b"<port>5000x</port>", False),
            ({"ip": "10.1.2.3", "port": 6000}, b"<ip>10.1.2.3</ip>\r\n\t<port>6000</port>", False),
            ({"omit_ip": True, "omit_port": True}, b'<quro_data code="200">\r\n</quro_data>', False),
            ({"declaration": "utf-8", "msg": "정상"},
             b'<?xml version="1.0" encoding="UTF-8"?>\r\n<quro_data code="200">\r\n\t<ip>127.0.0.1</ip>\r\n'
             b"\t<port>%d</port>\r\n\t<msg>\xec\xa0\x95\xec\x83\x81</msg>\r\n</quro_data>\r\n" % port, True),
            ({"msg": "정상"}, b"<msg>\xc1\xa4\xbb\xf3</msg>", False),  # CP949 under the EUC-KR declaration
            ({"declaration": "none"}, b'<quro_data code="200">\r\n\t<ip>127.0.0.1</ip>\r\n\t<port>%d</port>\r\n'
             b"</quro_data>\r\n" % port, True),
            ({"empty": True}, b"", True),
            ({"body_hex": "3C613E"}, b"<a>", True),
        ]
        for settings, expected, whole in cases:
            with self.subTest(settings=settings):
                self.set(reset=True, **settings)
                status, _, body = post(self.info["port"])
                self.assertEqual(status, 200)
                if whole:
                    self.assertEqual(body, expected)
                else:
                    self.assertIn(expected, body)

    def test_http_status_other_than_200(self):
        self.set(status=302)
        status, headers, body = post(self.info["port"])
        self.assertEqual((status, headers["Location"]), (302, "/redirected"))
        self.set(status=500)
        self.assertEqual(post(self.info["port"])[0], 500)
        self.set(status=0)
        with self.assertRaises(http.client.RemoteDisconnected):
            post(self.info["port"])
        self.assertEqual(self.control("info_status", id=self.info["id"])["requests"], 3)

    def test_504_for_the_next_n_requests_on_one_connection(self):
        self.set(fail_504=2)
        conn = http.client.HTTPConnection("127.0.0.1", self.info["port"], timeout=5)
        self.addCleanup(conn.close)
        statuses = [post(self.info["port"], connection=conn)[0] for _ in range(3)]
        self.assertEqual(statuses, [504, 504, 200])
        requests = self.control("info_requests", id=self.info["id"])["requests"]
        self.assertEqual([r["status"] for r in requests], [504, 504, 200])
        self.assertEqual({r["conn"] for r in requests}, {1})  # kept alive between attempts

    def test_request_is_recorded_with_its_headers_in_order(self):
        headers = {"User-Agent": "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1; Trident/7.0;)",
                   "Content-Type": "application/x-www-form-urlencoded", "Referer": "http://127.0.0.1/orv"}
        post(self.info["port"], "/orv/info.asp?a=1:2", headers, b"x=1&y=2")
        self.control("wait_info", id=self.info["id"], requests=1)
        request = self.control("info_requests", id=self.info["id"])["requests"][0]
        self.assertEqual((request["method"], request["target"], request["version"]),
                         ("POST", "/orv/info.asp?a=1:2", "HTTP/1.1"))
        names = [name for name, _ in request["headers"]]
        self.assertEqual([n for n in names if n in headers], list(headers))
        self.assertIn(["Referer", "http://127.0.0.1/orv"], request["headers"])
        self.assertEqual((request["body"], request["body_hex"]), ("x=1&y=2", "783D3126793D32"))

    def test_other_methods_are_answered_and_recorded(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.info["port"], timeout=5)
        self.addCleanup(conn.close)
        conn.request("GET", "/info")
        self.assertEqual(conn.getresponse().status, 200)
        self.assertEqual(self.control("info_requests", id=self.info["id"])["requests"][0]["method"], "GET")

    def test_chunked_body_is_read(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.info["port"], timeout=5)
        self.addCleanup(conn.close)
        conn.request("POST", "/info", body=iter([b"ab", b"cd"]), encode_chunked=True)
        self.assertEqual(conn.getresponse().status, 200)
        self.assertEqual(self.control("info_requests", id=self.info["id"])["requests"][0]["body"], "abcd")

    def test_wait_info_times_out(self):
        reply = self.control.call("wait_info", id=self.info["id"], requests=1, timeout_ms=50)
        self.assertEqual((reply["ok"], reply["requests"]), (False, 0))

    def test_bad_settings_are_refused(self):
        cases = [({"nosuch": 1}, "unknown info setting"), ({"declaration": "latin-1"}, "declaration"),
                 ({"body_hex": "zz"}, "not hexadecimal"), ({"code": "x"}, "must be a number")]
        for settings, error in cases:
            with self.subTest(settings=settings):
                reply = self.control.call("set_info", id=self.info["id"], **settings)
                self.assertFalse(reply["ok"])
                self.assertIn(error, reply["error"])


@unittest.skipIf(shutil.which("openssl") is None, "openssl makes the throw-away certificate")
class InfoTlsTest(SimulatorCase):
    def test_untrusted_certificate_is_refused_by_a_checking_client(self):
        server = self.open_server()
        info = self.control("open_info", server=server["id"], tls=True)
        self.assertEqual(info["scheme"], "https")
        url = "https://127.0.0.1:%d/info" % info["port"]
        with self.assertRaises(urllib.error.URLError) as caught:
            urllib.request.urlopen(urllib.request.Request(url, data=b""), timeout=5)
        self.assertIsInstance(caught.exception.reason, ssl.SSLCertVerificationError)
        # A client that does not check gets the document: the failure was the certificate's.
        unchecked = ssl._create_unverified_context()
        with urllib.request.urlopen(urllib.request.Request(url, data=b""), timeout=5, context=unchecked) as r:
            self.assertIn(b"<port>%d</port>" % server["port"], r.read())
        status = self.control("info_status", id=info["id"])
        self.assertEqual((status["requests"], status["failed_connections"]), (1, 1))


if __name__ == "__main__":
    unittest.main()
