"""The API document docs/api/openapi.yaml, held against every reply the end-to-end tests receive.

agentlib's request helpers pass each reply through check() (or check_raw() for raw bytes), which
fails the test when the document does not describe it: the status must be declared for that
operation (or be one that any request, an unknown path or another method may get: the document's
x-any-request, x-unknown-path and x-other-method), the Content-Type must be one of that response's
media types, exactly, the required headers must be there, and the body must match the media type's
schema (JSON parsed and validated with a JSON Schema 2020-12 validator; plain text and HTML taken as
one string).

Needs PyYAML and jsonschema (Debian: python3-yaml, python3-jsonschema); without them every end-to-end
test fails at once, saying so.
"""
import copy
import json
import os
import re
import urllib.parse

try:
    import yaml
    import jsonschema
except ImportError as e:  # pragma: no cover - the message is the point
    raise ImportError("the end-to-end tests check every reply against docs/api/openapi.yaml and need PyYAML and "
                      "jsonschema for the Python that runs them (Debian: apt-get install python3-yaml "
                      "python3-jsonschema): %s" % e) from e

HERE = os.path.dirname(os.path.abspath(__file__))
DOCUMENT = os.path.join(HERE, "..", "..", "docs", "api", "openapi.yaml")
METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")


class ContractError(AssertionError):
    """A reply that the API document does not describe."""


def load_document(path=DOCUMENT):
    with open(path, "rb") as f:
        return yaml.safe_load(f)


def check_openapi(document):
    """Validates the document as OpenAPI 3.1. Returns None when it is valid, or a text saying why the
    check could not run (openapi-spec-validator missing); raises when the document is invalid."""
    try:
        from openapi_spec_validator import validate
    except ImportError:
        try:
            from openapi_spec_validator import validate_spec as validate
        except ImportError:
            return "openapi-spec-validator is not installed for this Python"
    validate(document)
    return None


def canonical_path(path):
    """The router's canonical form: repeated slashes, "." and ".." segments removed; a trailing slash kept."""
    out = []
    for seg in path.split("/"):
        if seg in ("", "."):
            continue
        if seg == "..":
            if out:
                out.pop()
            continue
        out.append(seg)
    clean = "/" + "/".join(out)
    if path.endswith("/") and clean != "/":
        clean += "/"
    return clean


def is_loopback_host(host):
    host = (host or "").strip().lower()
    if host.startswith("["):
        name = host[1:host.find("]")] if "]" in host else host
    else:
        name = host.rsplit(":", 1)[0] if host.count(":") == 1 else host
    return name == "localhost" or name == "::1" or name.startswith("127.")


class Contract:
    def __init__(self, document):
        self.document = document
        self._schemas = {}

    # ---- references

    def resolve(self, node):
        """Follows a local $ref (siblings of the $ref are kept, as OpenAPI 3.1 allows)."""
        seen = 0
        while isinstance(node, dict) and "$ref" in node:
            target = self.document
            for part in node["$ref"].lstrip("#/").split("/"):
                target = target[part.replace("~1", "/").replace("~0", "~")]
            rest = {k: v for k, v in node.items() if k != "$ref"}
            node = dict(target, **rest) if rest and isinstance(target, dict) else target
            seen += 1
            if seen > 50:
                raise ContractError("a $ref loop in the API document")
        return node

    def inline(self, schema):
        """The schema with every $ref replaced by what it names (the document's schemas hold no loops)."""
        if isinstance(schema, dict):
            if "$ref" in schema:
                return self.inline(self.resolve(schema))
            return {k: self.inline(v) for k, v in schema.items()}
        if isinstance(schema, list):
            return [self.inline(v) for v in schema]
        return schema

    def validator(self, schema):
        key = json.dumps(schema, sort_keys=True)
        if key not in self._schemas:
            self._schemas[key] = jsonschema.Draft202012Validator(self.inline(copy.deepcopy(schema)))
        return self._schemas[key]

    # ---- which responses a request may get

    def candidates(self, method, path, request_headers=None):
        """[(name, response object)] that the document allows for a request."""
        out = []
        request_headers = {k.lower(): v for k, v in (request_headers or {}).items() if v is not None}
        item = self.document["paths"].get(path)
        # Methods are compared case-sensitively: "get" is not GET.
        operation = item.get(method.lower()) if item and method in (m.upper() for m in METHODS) else None
        # The local-request guard refuses only foreign hosts, origins, cross-site fetches and upgrades.
        guarded = not (is_loopback_host(request_headers.get("host")) and "origin" not in request_headers
                       and "sec-fetch-site" not in request_headers and "upgrade" not in request_headers)
        if operation:
            for status, resp in operation["responses"].items():
                if str(status) == "405":
                    continue  # listed for the path's other methods, never the answer to this one
                resp = self.resolve(resp)
                if str(status) == "403" and not guarded:
                    resp = self._without_text(resp, "forbidden\n")
                out.append(("%s %s %s" % (method, path, status), status, resp))
        elif item:
            out += self._extension("x-other-method")
        else:
            out += self._extension("x-unknown-path")
        for name, status, resp in self._extension("x-any-request"):
            if status == "301" and canonical_path(path) == path:
                continue  # only a path that is not canonical is redirected
            if status == "403" and not guarded:
                continue
            out.append((name, status, resp))
        return out

    @staticmethod
    def _without_text(response, text):
        """`response` with the plain-text body `text` taken out of its schema's choices."""
        response = copy.deepcopy(response)
        for media in (response.get("content") or {}).values():
            schema = media.get("schema") or {}
            if schema.get("const") == text:
                media["schema"] = {"not": {}}
            elif text in schema.get("enum", []):
                schema["enum"] = [v for v in schema["enum"] if v != text]
        return response

    def every_response(self):
        """Every response the document names anywhere (for replies whose request cannot be told)."""
        out = []
        for path, item in self.document["paths"].items():
            for method in METHODS:
                if method in item:
                    for status, resp in item[method]["responses"].items():
                        out.append(("%s %s %s" % (method.upper(), path, status), status, self.resolve(resp)))
        for ext in ("x-any-request", "x-unknown-path", "x-other-method"):
            out += self._extension(ext)
        return out

    def _extension(self, key):
        return [("%s %s" % (key, status), status, self.resolve(resp))
                for status, resp in self.document.get(key, {}).items()]

    # ---- matching one reply

    def match(self, response, status, headers, body, head_request):
        """None when the reply fits `response`; else the reason it does not."""
        hdrs = {}
        for k, v in headers:
            hdrs.setdefault(k.lower(), v)
        content_type = hdrs.get("content-type")
        content = response.get("content") or {}
        for name, h in (response.get("headers") or {}).items():
            h = self.resolve(h)
            if h.get("required") and name.lower() not in hdrs:
                return "header %s missing" % name
            if name.lower() in hdrs and h.get("schema"):
                errors = list(self.validator(h["schema"]).iter_errors(hdrs[name.lower()]))
                if errors:
                    return "header %s: %s" % (name, errors[0].message)
        if content_type is None:
            if not body and (not content or response.get("x-body-may-be-empty") or head_request):
                return None
            return "no Content-Type, where the document gives %s" % sorted(content)
        if content_type not in content:
            return "Content-Type %r, where the document gives %s" % (content_type, sorted(content) or "none")
        if head_request:
            return None if not body else "a body in a reply to HEAD"
        schema = content[content_type].get("schema")
        if schema is None:
            return None
        if content_type.startswith("application/json"):
            try:
                value = json.loads(body)
            except ValueError as e:
                return "body is not JSON (%s): %r" % (e, body[:200])
        else:
            try:
                value = body.decode("utf-8")
            except UnicodeDecodeError:
                return "body is not UTF-8 text: %r" % body[:200]
        errors = sorted(self.validator(schema).iter_errors(value), key=lambda e: list(e.absolute_path))
        if errors:
            e = errors[0]
            at = "/".join(str(p) for p in e.absolute_path)
            return "body%s: %s" % (" at " + at if at else "", e.message[:300])
        return None

    def check(self, method, target, status, headers, body, request_headers=None):
        """Raises ContractError unless the document describes this reply to `method target`."""
        path = urllib.parse.unquote(urllib.parse.urlsplit(target).path or target)
        self._check(self.candidates(method, path, request_headers), "%s %s" % (method, target),
                    status, headers, body, method == "HEAD")

    def _check(self, candidates, what, status, headers, body, head_request):
        reasons = []
        for name, declared, response in candidates:
            if str(declared) != str(status):
                continue
            reason = self.match(response, status, headers, body, head_request)
            if reason is None:
                return
            reasons.append("%s: %s" % (name, reason))
        if not reasons:
            raise ContractError("%s answered %s, a status the API document does not declare for it (declared: %s)"
                                % (what, status, ", ".join(sorted({str(c[1]) for c in candidates}))))
        raise ContractError("%s answered %s with a reply the API document does not describe:\n  %s\n  body: %r"
                            % (what, status, "\n  ".join(reasons), body[:300]))

    def check_raw(self, request, reply):
        """Checks each HTTP reply found in the bytes `reply`, answers to the raw bytes `request`: the first
        against the request line when it reads as one, the others against every response of the document."""
        first = re.match(rb"([A-Z]+) (\S+) HTTP/1\.[01]\r\n", request)
        host = re.search(rb"\r\nhost:[ \t]*([^\r\n]*)", request, re.I)
        origin = re.search(rb"\r\norigin:", request, re.I)
        fetch_site = re.search(rb"\r\nsec-fetch-site:", request, re.I)
        upgrade = re.search(rb"\r\nupgrade:", request, re.I)
        request_headers = {"Host": host.group(1).decode("latin-1") if host else None,
                           "Origin": "present" if origin else None,
                           "Sec-Fetch-Site": "present" if fetch_site else None,
                           "Upgrade": "present" if upgrade else None}
        method = first.group(1).decode() if first else None
        # Interim replies (100 Continue) come before the final one and are not described by the document.
        finals = [r for r in parse_replies(reply, head=(method == "HEAD")) if not 100 <= r[0] < 200]
        for i, (status, headers, body) in enumerate(finals):
            if i == 0 and first:
                target = first.group(2).decode("latin-1")
                path = urllib.parse.unquote(urllib.parse.urlsplit(target).path or target)
                self._check(self.candidates(method, path, request_headers), "%s %s" % (method, target),
                            status, headers, body, method == "HEAD")
            else:
                self._check(self.every_response(), "a raw request", status, headers, body, method == "HEAD")


def parse_replies(data, head=False):
    """[(status, [(name, value)], body)] for the HTTP/1.1 replies in `data`; a reply cut short by the close
    of the connection is taken as it is. Raises ContractError for bytes that are not an HTTP reply."""
    out = []
    pos = 0
    while pos < len(data):
        end = data.find(b"\r\n\r\n", pos)
        if end < 0:
            raise ContractError("not an HTTP reply: %r" % data[pos:pos + 200])
        lines = data[pos:end].split(b"\r\n")
        m = re.match(rb"HTTP/1\.[01] (\d{3})(?: |$)", lines[0])
        if not m:
            raise ContractError("not an HTTP reply: %r" % data[pos:pos + 200])
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            headers.append((name.decode("latin-1").strip(), value.decode("latin-1").strip()))
        hdrs = {k.lower(): v for k, v in headers}
        pos = end + 4
        if head or m.group(1) in (b"204", b"304") or m.group(1).startswith(b"1"):
            body = b""
        elif "content-length" in hdrs:
            n = int(hdrs["content-length"])
            body, pos = data[pos:pos + n], pos + n
        elif hdrs.get("transfer-encoding", "").lower() == "chunked":
            body = b""
            while True:
                eol = data.find(b"\r\n", pos)
                if eol < 0:
                    pos = len(data)
                    break
                size = int(data[pos:eol].split(b";")[0], 16)
                pos = eol + 2
                if size == 0:
                    trailer = data.find(b"\r\n\r\n", pos - 2)
                    pos = len(data) if trailer < 0 else trailer + 4
                    break
                body += data[pos:pos + size]
                pos += size + 2
        else:
            body, pos = data[pos:], len(data)
        out.append((int(m.group(1)), headers, body))
    return out


_CONTRACT = None


def contract():
    """The document of this work tree, loaded once."""
    global _CONTRACT
    if _CONTRACT is None:
        _CONTRACT = Contract(load_document())
    return _CONTRACT
