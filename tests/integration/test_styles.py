"""Every way of reaching a store: signed with "AWS" (no region in .kuvet) or
"AWS4-HMAC-SHA256" (a region), addressed virtual-hosted
(BUCKET.s3.localhost) or path-style (127.0.0.1/BUCKET/), over HTTP and
HTTPS. list, get, put, del and sync run in each against the strict store,
which recomputes every signature (sigv4_check for version 4) and refuses a
wrong one, and against s3rver, path-style in both schemes."""

import datetime
import json
import os
import shutil
import tempfile
import unittest

import harness
import s3
import sigv4_check
import strict_store
# Keys whose bytes need encoding, differently in the two schemes.
KEYS = ["plain.txt", "dir/sub file+(1)'~!*\u00e9.txt", "a&b=c?d#e;f,g$h@i:j.txt", "%41 percent"]
CERTS = {}  # made once for the module


def setUpModule():
    folder = tempfile.mkdtemp(prefix="kuvet-styles-certs-")
    CERTS.update(s3.make_certificates(folder))
    CERTS["folder"] = folder


def tearDownModule():
    shutil.rmtree(CERTS.get("folder", ""), ignore_errors=True)


class StyleCases:
    """What works in every combination. A test class sets sigv4, path_style
    and tls; a backend mixin provides the store: config(), stored(key),
    objects() and env."""

    sigv4 = False
    path_style = False
    tls = False

    def kuvet(self, *args, env=None, **kwargs):
        """kuvet in the store's environment (the test CA for https)."""
        return super().kuvet(*args, env=env or self.env, **kwargs)

    def list_lines(self):
        result = self.kuvet("list")
        self.assertEqual(result.status, 0, result)
        return result.lines

    def test_put_list_get_del(self):
        self.write_config(self.config())
        data = {key: ("object %d: %s\n" % (n, key)).encode() * (n + 1)
                for n, key in enumerate(KEYS)}
        for key in KEYS:
            self.write(key, data[key])
            self.assertOutput(self.kuvet("put", key), "", 0)
            self.assertEqual(self.stored(key), data[key], key)

        lines = self.list_lines()
        self.assertEqual(len(lines), len(KEYS) + 1, lines)
        for key in KEYS:
            self.assertEqual(len([line for line in lines if line.endswith(" " + key)]), 1,
                             (key, lines))
        self.assertEqual(lines[-1], "%d B Total" % sum(len(d) for d in data.values()))

        for key in KEYS:
            os.remove(self.path(key))
            self.assertOutput(self.kuvet("get", key), "", 0)
            self.assertEqual(self.read(key), data[key], key)
        for key in KEYS:
            self.assertOutput(self.kuvet("del", key), "", 0)
            self.assertIsNone(self.stored(key), key)
        self.assertEqual(self.list_lines(), ["0 B Total"])

    def test_sync_between_two_folders(self):
        a, b = self.path("A"), self.path("B")
        for name in ("A", "B"):
            self.write(name + "/.kuvet", json.dumps(self.config()))
        self.write("A/x.txt", "one")
        self.write("A/sub/y z+(1).txt", "two")

        def sync(folder, expected):
            result = self.kuvet("sync", cwd=folder)
            # Transfers run side by side: within a phase lines come in any order.
            self.assertEqual((result.status, sorted(x for x in result.lines[:-1]
                                                    if not x.startswith("Warning! "))),
                             (0, sorted(expected)), result)

        sync(a, [" -> sub/", " -> sub/y z+(1).txt", " -> x.txt"])
        sync(b, [" <- sub/", " <- sub/y z+(1).txt", " <- x.txt"])
        self.assertEqual(self.read("B/sub/y z+(1).txt"), b"two")
        self.write("B/x.txt", "three")
        os.remove(self.path("B/sub/y z+(1).txt"))
        sync(b, [" -> x.txt", " -x sub/y z+(1).txt"])
        sync(a, [" <- x.txt", " x- sub/y z+(1).txt"])
        self.assertEqual(self.read("A/x.txt"), b"three")


# Backends.

class StrictBackend(strict_store.PerClass):
    """The strict store, one per class, emptied before each test; every
    request of a test must have been accepted and must be signed and
    addressed as the class says."""

    region = "us-east-1"

    @classmethod
    def new_store(cls):
        context = s3.server_context(CERTS["server.pem"], CERTS["server.key"]) if cls.tls else None
        cls.env = s3.trust_env(CERTS) if cls.tls else None
        return strict_store.StrictStore(tls=context, region=cls.region)

    def setUp(self):
        self.expect_refusals = False
        self.addCleanup(self.check_requests)
        super().setUp()

    def config(self):
        return self.store.config(path_style=self.path_style, sigv4=self.sigv4)

    def stored(self, key):
        return self.store.get(key)

    def objects(self):
        return {key: self.store.get(key) for key in self.store.keys()}

    def check_requests(self):
        if self.expect_refusals:
            return
        log = self.store.log()
        self.assertEqual([r for r in log if r.status in (400, 403)], [], "a refused request")
        for request in log:
            authorization = request.header("authorization")
            if self.sigv4:
                self.assertTrue(authorization.startswith("AWS4-HMAC-SHA256 Credential=kuvet-id/"),
                                request)
                self.assertIsNotNone(request.header("x-amz-date"), request)
                self.assertIsNone(request.header("date"), request)
            else:
                self.assertTrue(authorization.startswith("AWS kuvet-id:"), request)
                self.assertEqual([n for n, _ in request.headers if n.lower().startswith("x-amz-")],
                                 [], request)
            # The Host carries the port (never the default here), signed as sent.
            if self.path_style:
                self.assertEqual(request.header("host"), "127.0.0.1:%d" % self.store.port)
                self.assertTrue(request.raw_path.startswith("/kuvet/"), request)
            else:
                self.assertEqual(request.header("host"), "kuvet.s3.localhost:%d" % self.store.port)


class S3rverBackend:
    """s3rver, one process per class, emptied before each test. It checks no
    version 4 signature; its part is to take the requests as a store does."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        tls = (CERTS["server.pem"], CERTS["server.key"]) if cls.tls else None
        cls.store = s3.S3rver(tls=tls).start()
        cls.env = s3.trust_env(CERTS) if cls.tls else None

    @classmethod
    def tearDownClass(cls):
        cls.store.stop()
        super().tearDownClass()

    def setUp(self):
        self.store.clear()
        super().setUp()

    def config(self):
        return self.store.config(path_style=self.path_style,
                                 region="us-east-1" if self.sigv4 else None)

    def stored(self, key):
        return self.store.read(key)

    def objects(self):
        found = {key: self.store.fetch(key) for key in self.store.keys()}
        return {key: data for key, data in found.items() if data is not None}


# Checks only the strict store can make.

class StrictCases:

    def test_a_listing_of_two_pages_signs_its_marker(self):
        # The 1000th key, the second page's marker, needs encoding in the query.
        keys = ["k%04d/a b+c'.txt" % n for n in range(1001)]
        for key in keys:
            self.store.put(key, b"x")
        self.write_config(self.config())
        lines = self.list_lines()
        self.assertEqual(len(lines), 1002)
        self.assertEqual(lines[-1], "1.0 KB Total")
        listings = [r for r in self.store.log() if r.key == ""]
        self.assertEqual([r.param("marker") for r in listings], [None, keys[999]])


class Sigv4Cases:
    """Version 4 requests that the strict store must refuse."""

    def refused_everywhere(self, code, status):
        self.expect_refusals = True
        self.store.put("there.txt", b"x")
        self.write("file.txt", b"data")
        for args in (("put", "file.txt"), ("get", "new.txt"), ("del", "there.txt"), ("list",)):
            with self.subTest(args=args):
                result = self.kuvet(*args)
                self.assertEqual(result.status, 1, result)
                self.assertIn("HTTP/1.1 %d " % status, result.out)
                self.assertIn("<Code>%s</Code>" % code, result.out)
        self.assertEqual(self.store.keys(), ["there.txt"])
        self.assertEqual([r.error for r in self.store.log()], [code] * 4)

    def test_a_wrong_secret_is_refused(self):
        self.write_config(self.config(), aws_key="not the secret")
        self.refused_everywhere("SignatureDoesNotMatch", 403)

    def test_a_wrong_region_is_refused(self):
        self.write_config(self.config(), region="eu-west-1")
        self.refused_everywhere("AuthorizationHeaderMalformed", 400)

    def test_every_signed_part_is_bound(self):
        # The requests kuvet sent pass the check as they arrived; any change
        # to what they sign makes it fail.
        self.write_config(self.config())
        self.write("dir/f g.txt", b"file data")
        self.assertOutput(self.kuvet("put", "dir/f g.txt"), "", 0)
        self.write("A/.kuvet", json.dumps(self.config()))
        self.write("A/s.txt", "s")
        self.assertEqual(self.kuvet("sync", cwd=self.path("A")).status, 0)
        streamed = self.store.log()[0]
        # ".manifest" is uploaded from memory, so its body's hash is signed.
        [manifest] = [r for r in self.store.log() if r.key == ".manifest" and r.method == "PUT"]
        self.assertEqual(streamed.header("x-amz-content-sha256"), sigv4_check.UNSIGNED_PAYLOAD)
        self.assertEqual(manifest.key, ".manifest")

        def check(request, method=None, path=None, query=None, headers=None, body=None):
            sigv4_check.verify(method or request.method,
                               request.raw_path if path is None else path,
                               request.query if query is None else query,
                               request.headers if headers is None else headers,
                               request.body if body is None else body,
                               self.store.credentials, self.store.region)

        def changed(request, name, value):
            return [(n, value if n.lower() == name else v) for n, v in request.headers]

        for request in (streamed, manifest):
            check(request)
            later = (datetime.datetime.strptime(request.header("x-amz-date"), "%Y%m%dT%H%M%SZ")
                     + datetime.timedelta(seconds=1)).strftime("%Y%m%dT%H%M%SZ")
            tampered = {
                "method": dict(method="POST"),
                "path": dict(path=request.raw_path + "x"),
                "query": dict(query="marker=a"),
                "host": dict(headers=changed(request, "host", "other.s3.localhost")),
                "date": dict(headers=changed(request, "x-amz-date", later)),
                "unsigned header": dict(headers=request.headers + [("x-amz-acl", "public")]),
            }
            if "%20" in request.raw_path:  # the same path, not in its canonical form
                tampered["path as decoded"] = dict(path=request.raw_path.replace("%20", " "))
            for what, change in tampered.items():
                with self.subTest(request=request.key, change=what):
                    with self.assertRaises(sigv4_check.Failure):
                        check(request, **change)
        with self.assertRaises(sigv4_check.Failure) as caught:
            check(manifest, body=manifest.body + b" ")
        self.assertEqual(caught.exception.code, "XAmzContentSHA256Mismatch")


class Sigv2Cases:
    """Without a region the headers are those of old, byte for byte, and the signed Content-Type."""

    def test_without_a_region_the_request_is_signed_as_before(self):
        self.write_config(self.config())
        self.assertNotIn("region", self.config())
        self.write("dir/a b.txt", b"abc")
        self.assertOutput(self.kuvet("put", "dir/a b.txt"), "", 0)
        [request] = self.store.log()
        date = request.header("date")
        self.assertEqual(request.target, ("/kuvet" if self.path_style else "") + "/dir%2Fa%20b.txt")
        text = "PUT\n\ntext/plain\n%s\n/kuvet/dir%%2Fa%%20b.txt" % date
        host = "%s:%d" % ("127.0.0.1" if self.path_style else "kuvet.s3.localhost", self.store.port)
        self.assertEqual(request.headers, [
            ("Host", host),
            ("User-Agent", request.header("user-agent")),
            ("Accept", "*/*"),
            ("Accept-Language", "*"),
            ("Connection", "keep-alive"),
            ("Content-Length", "3"),
            ("Date", date),
            ("Authorization", "AWS kuvet-id:" + strict_store.sign("kuvet-secret", text)),
            ("Content-Type", "text/plain"),
        ])
        self.assertTrue(request.header("user-agent").startswith("Kuvet/1.0"))
        self.assertRegex(date, r"^[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT$")


class RegionConfigTest(harness.KuvetTestCase):
    """A region that is not a plain name is refused before any request."""

    MESSAGE = ('Error! .kuvet: region must be a non-empty string of letters, digits, "-", '
               '"_" or ".", such as "eu-central-1".\n')

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.store = strict_store.StrictStore()

    @classmethod
    def tearDownClass(cls):
        cls.store.stop()
        super().tearDownClass()

    def test_a_region_that_is_no_name_is_refused(self):
        self.write("file.txt", b"data")
        for region in ("", 5, None, True, ["us-east-1"], {"name": "x"}, "eu central",
                       "us-east-1/s3", "a,b", "\u00fc", "x\r\nX-Injected: 1"):
            for args in (("list",), ("sync",), ("put", "file.txt"), ("get", "new.txt"),
                         ("del", "file.txt")):
                with self.subTest(region=region, args=args):
                    self.write_config(self.store.config(), region=region)
                    self.assertOutput(self.kuvet(*args), self.MESSAGE, 1)
        self.assertEqual(self.store.log(), [])
        self.assertEqual(sorted(os.listdir(self.dir)), [".kuvet", "file.txt"])

    def test_region_names_stores_use_are_taken(self):
        for region in ("eu-central-1", "auto", "us-east-1", "garage", "my_zone.2"):
            with self.subTest(region=region):
                self.store.clear()
                self.store.region = region
                self.addCleanup(setattr, self.store, "region", "us-east-1")
                self.write_config(self.store.config(sigv4=True))
                self.assertOutput(self.kuvet("del", "x"), "", 0)
                [request] = self.store.log()
                self.assertIn("/%s/s3/aws4_request," % region, request.header("authorization"))


class SignatureCheckTest(unittest.TestCase):
    """The store's check itself, on the published GET object example."""

    EMPTY = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
    AUTHORIZATION = ("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
                     "aws4_request,SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
                     "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41")
    SECRETS = {"AKIAIOSFODNN7EXAMPLE": "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"}
    NOW = datetime.datetime(2013, 5, 24, 0, 5, tzinfo=datetime.timezone.utc)

    def verify(self, authorization=AUTHORIZATION, path="/test.txt", now=NOW):
        headers = [("Host", "examplebucket.s3.amazonaws.com"), ("Range", "bytes=0-9"),
                   ("x-amz-content-sha256", self.EMPTY), ("x-amz-date", "20130524T000000Z"),
                   ("Authorization", authorization)]
        return sigv4_check.verify("GET", path, "", headers, b"", self.SECRETS, "us-east-1", now)

    def test_the_published_example_passes(self):
        self.assertEqual(self.verify(), "AKIAIOSFODNN7EXAMPLE")

    def test_a_changed_example_fails(self):
        cases = {
            "SignatureDoesNotMatch": dict(path="/test.txT"),
            "RequestTimeTooSkewed": dict(now=self.NOW + datetime.timedelta(minutes=20)),
            "AuthorizationHeaderMalformed": dict(
                authorization=self.AUTHORIZATION.replace("/us-east-1/", "/eu-west-1/")),
            "InvalidAccessKeyId": dict(
                authorization=self.AUTHORIZATION.replace("AKIAIOSFODNN7EXAMPLE", "OTHER")),
            "AccessDenied": dict(authorization=self.AUTHORIZATION.replace(";x-amz-date,", ",")),
        }
        for code, change in cases.items():
            with self.subTest(code=code):
                with self.assertRaises(sigv4_check.Failure) as caught:
                    self.verify(**change)
                self.assertEqual(caught.exception.code, code)


# The four combinations over HTTP, and two over HTTPS, on the strict store.

class StrictV2Virtual(StrictBackend, StrictCases, Sigv2Cases, StyleCases, harness.KuvetTestCase):
    pass


class StrictV2Path(StrictBackend, StrictCases, Sigv2Cases, StyleCases, harness.KuvetTestCase):
    path_style = True


class StrictV4Virtual(StrictBackend, StrictCases, Sigv4Cases, StyleCases, harness.KuvetTestCase):
    sigv4 = True


class StrictV4Path(StrictBackend, StrictCases, Sigv4Cases, StyleCases, harness.KuvetTestCase):
    sigv4 = True
    path_style = True
    region = "auto"  # any name a store chooses


class StrictV4PathTls(StrictBackend, StyleCases, harness.KuvetTestCase):
    sigv4 = True
    path_style = True
    tls = True


class StrictV2PathTls(StrictBackend, StyleCases, harness.KuvetTestCase):
    path_style = True
    tls = True


# s3rver, path-style, in both schemes; version 4 over HTTPS too.

class S3rverV2Path(S3rverBackend, StyleCases, harness.KuvetTestCase):
    path_style = True


class S3rverV4Path(S3rverBackend, StyleCases, harness.KuvetTestCase):
    sigv4 = True
    path_style = True


class S3rverV4PathTls(S3rverBackend, StyleCases, harness.KuvetTestCase):
    sigv4 = True
    path_style = True
    tls = True


if __name__ == "__main__":
    unittest.main()
