#!/usr/bin/env python3
"""A misbehaving SOAP endpoint for tests: answers every request with one
canned HTTP response, delivered as badly as it is told to.

    faultserver.py [--port N] (--canned NAME | --response FILE) [options]

The response is a canned one generated here (--canned, list with
--list-canned) or a raw HTTP response read from a file (--response: status
line, headers, blank line, body; the kind of file that curl -D plus the body
gives). Its own Content-Length, Transfer-Encoding and Connection headers are
dropped and the framing is redone: Content-Length, or chunked with
--chunked. Then the delivery modes apply, in this order:

    --status CODE         replace the status code
    --header "N: V"       add a header (repeatable)
    --garbage             replace the body by bytes that are no XML
    --delay S             wait S seconds before sending anything
    --hang                never answer (until the client or the server stops)
    --truncate N          declare the whole body but send only N body bytes
    --declare-length N    declare a Content-Length of N, send the body, close
    --close-after N       close after N bytes of the response, headers included
    --reset-after N       send N bytes of the response, headers included, then
                          abort the connection with a TCP reset (RST)
    --trickle [S]         send one byte every S seconds (default 1)
    --stall-after N       send N bytes of the response, headers included, then
                          send nothing more and keep the connection open

A proxy that wants credentials is played with:

    --proxy-auth U:P      answer a request without "Proxy-Authorization: Basic"
                          of U:P with a 407 that offers Basic, and close
    --proxy-offer TEXT    what that 407's Proxy-Authenticate offers instead
                          of Basic (repeatable, e.g. NTLM for a proxy that
                          takes nothing else: no Basic is then accepted)
    --challenge-reset     instead of that 407, abort the connection with a
                          reset before any byte when the request has a body
                          (a proxy that closes with the body unread loses its
                          407 that way); a request without one gets the 407

Every request is read whole before the answer. Control paths, which are not
counted: GET /__count (the number of requests answered), GET /__requests
(JSON: method, path, headers, body of each), POST /__reset, and POST
/__config with a JSON object of the options above (names with underscores,
e.g. {"canned": "fault", "delay": 2}), which replaces the configuration.
Prints "listening on PORT" once ready; stops on SIGTERM.
"""

import base64
import os
import random
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serverlib  # noqa: E402

NS = "http://tempuri.org/ZidoVoredu/wsdl/"
ENVELOPE_OPEN = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"'
    ' xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"'
    ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"'
    ' xmlns:xsd="http://www.w3.org/2001/XMLSchema"'
    ' xmlns:zv="' + NS + '"><SOAP-ENV:Body>'
)
ENVELOPE_CLOSE = "</SOAP-ENV:Body></SOAP-ENV:Envelope>"
XML_TYPE = "text/xml; charset=utf-8"
BOUNDARY = "==zv-faultserver-boundary=="
SOAP_CID = "<SOAP-ENV:Envelope>"
ATTACHMENT_CID = "zv-part-1@faultserver"
DIME_ID = "uuid:0d1e2f30-4152-4637-8899-aabbccddeeff"


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def envelope(inner):
    return (ENVELOPE_OPEN + inner + ENVELOPE_CLOSE).encode("utf-8")


def wrapped(operation, result_xml):
    return envelope("<zv:%sResponse>%s</zv:%sResponse>" % (operation, result_xml, operation))


def default_payload(size=4096):
    return random.Random(4242).randbytes(size)


def dime_record(data, first, last, type_name, record_id, tnf, declared_length=None):
    """One DIME record: version 1, MB/ME flags, no chunking."""
    flags = 0x08 | (0x04 if first else 0) | (0x02 if last else 0)
    pad = lambda b: b + b"\0" * (-len(b) % 4)  # noqa: E731
    record_id = record_id.encode("ascii")
    type_name = type_name.encode("ascii")
    length = len(data) if declared_length is None else declared_length
    header = struct.pack(">BBHHHI", flags, tnf << 4, 0, len(record_id), len(type_name), length)
    return header + pad(record_id) + pad(type_name) + pad(data)


def dime_message(soap_xml, payload, declared_length=None):
    body = dime_record(soap_xml, True, False, "http://schemas.xmlsoap.org/soap/envelope/",
                       "uuid:soap-part", 2)
    body += dime_record(payload, False, True, "application/zip", DIME_ID, 1, declared_length)
    if declared_length is not None and declared_length > len(payload):
        body = body[: len(body) - (-len(payload) % 4)]  # no padding after the cut data
    return body


def mime_part(headers, content):
    head = "".join("%s: %s\r\n" % h for h in headers)
    return ("--" + BOUNDARY + "\r\n" + head + "\r\n").encode("latin-1") + content + b"\r\n"


def mime_message(parts):
    return b"".join(parts) + ("--" + BOUNDARY + "--\r\n").encode("latin-1")


def canned(name, operation, text, payload):
    """(status, reason, headers, body) of a canned response."""
    attachment_operation = operation or "GetInstallFile2"
    operation = operation or "GetUpdateVersion"
    ok = (200, "OK")
    if name == "string":
        return ok + ([("Content-Type", XML_TYPE)],
                     wrapped(operation, "<zv:Result>%s</zv:Result>" % xml_escape(text)))
    if name == "int":
        return ok + ([("Content-Type", XML_TYPE)],
                     wrapped(operation, '<zv:Result xsi:type="xsd:int">42</zv:Result>'))
    if name == "empty":  # the response element without a Result
        return ok + ([("Content-Type", XML_TYPE)], wrapped(operation, ""))
    if name == "nil":
        return ok + ([("Content-Type", XML_TYPE)],
                     wrapped(operation, '<zv:Result xsi:nil="true"/>'))
    if name == "empty-string":
        return ok + ([("Content-Type", XML_TYPE)], wrapped(operation, "<zv:Result></zv:Result>"))
    if name == "bytes":  # inline base64, as a byte-array answer comes
        return ok + ([("Content-Type", XML_TYPE)],
                     wrapped(operation, "<zv:Result>%s</zv:Result>"
                             % base64.b64encode(payload).decode("ascii")))
    if name == "fault":
        return (500, "Internal Server Error", [("Content-Type", XML_TYPE)], envelope(
            "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
            "<faultstring>canned fault</faultstring></SOAP-ENV:Fault>"))
    if name == "dtd":  # an external entity that must never be fetched or expanded
        body = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<!DOCTYPE SOAP-ENV:Envelope [<!ENTITY ext SYSTEM "file:///etc/passwd">]>\n')
        body += ENVELOPE_OPEN[ENVELOPE_OPEN.index("<SOAP-ENV:Envelope"):]
        body += "<zv:%sResponse><zv:Result>&ext;</zv:Result></zv:%sResponse>" % (operation,
                                                                                   operation)
        return ok + ([("Content-Type", XML_TYPE)], (body + ENVELOPE_CLOSE).encode("utf-8"))
    if name == "dtd-expansion":  # nested internal entities, a small "billion laughs"
        entities = '<!ENTITY a0 "lol">' + "".join(
            '<!ENTITY a%d "%s">' % (i, ("&a%d;" % (i - 1)) * 10) for i in range(1, 8))
        body = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<!DOCTYPE SOAP-ENV:Envelope [' + entities + ']>\n')
        body += ENVELOPE_OPEN[ENVELOPE_OPEN.index("<SOAP-ENV:Envelope"):]
        body += "<zv:%sResponse><zv:Result>&a7;</zv:Result></zv:%sResponse>" % (operation,
                                                                                  operation)
        return ok + ([("Content-Type", XML_TYPE)], (body + ENVELOPE_CLOSE).encode("utf-8"))
    if name == "deep-nesting":
        # 10 MiB of elements, each inside the one before, in a SOAP header:
        # a reader has to go through them to reach the Body. The Body's
        # Result is the payload in base64, a fine answer of any operation
        # that returns a string or a byte array.
        depth = (10 * 1024 * 1024) // len("<e></e>")
        head = ENVELOPE_OPEN[: -len("<SOAP-ENV:Body>")]
        body = (head + "<SOAP-ENV:Header>" + "<e>" * depth + "</e>" * depth
                + "</SOAP-ENV:Header><SOAP-ENV:Body><zv:%sResponse><zv:Result>%s</zv:Result>"
                "</zv:%sResponse>" % (operation, base64.b64encode(payload).decode("ascii"),
                                      operation) + ENVELOPE_CLOSE)
        return ok + ([("Content-Type", XML_TYPE)], body.encode("utf-8"))
    if name == "http-503":
        return (503, "Service Unavailable", [("Content-Type", "text/html")],
                b"<html><body>busy</body></html>")
    if name == "http-404":
        return (404, "Not Found", [("Content-Type", "text/html")],
                b"<html><body>no such service</body></html>")
    soap_dime = wrapped(attachment_operation, '<zv:Result href="%s"/>' % DIME_ID)
    if name == "dime":
        return ok + ([("Content-Type", "application/dime")], dime_message(soap_dime, payload))
    if name == "dime-overlong":  # the attachment record claims more than the stream holds
        return ok + ([("Content-Type", "application/dime")],
                     dime_message(soap_dime, payload, declared_length=len(payload) + 100000))
    soap_mime = wrapped(attachment_operation, '<zv:Result href="cid:%s"/>' % ATTACHMENT_CID)
    soap_part = mime_part([("Content-Type", XML_TYPE), ("Content-Transfer-Encoding", "binary"),
                           ("Content-ID", SOAP_CID)], soap_mime)
    data_part = mime_part([("Content-Type", "application/zip"),
                           ("Content-Transfer-Encoding", "binary"),
                           ("Content-ID", "<%s>" % ATTACHMENT_CID)], payload)
    related = 'multipart/related; boundary="%s"; type="text/xml"; start="%s"' % (BOUNDARY,
                                                                                 SOAP_CID)
    if name == "mime":
        return ok + ([("Content-Type", related)], mime_message([soap_part, data_part]))
    if name == "mime-no-boundary":
        return ok + ([("Content-Type", 'multipart/related; type="text/xml"; start="%s"' % SOAP_CID)],
                     mime_message([soap_part, data_part]))
    if name == "mime-no-start":  # start names a part that is not there
        missing = 'multipart/related; boundary="%s"; type="text/xml"; start="<absent@x>"' % BOUNDARY
        return ok + ([("Content-Type", missing)], mime_message([data_part]))
    if name == "mtom":
        soap_xop = wrapped(attachment_operation,
                           '<zv:Result><xop:Include xmlns:xop="http://www.w3.org/2004/08/xop/include"'
                           ' href="cid:%s"/></zv:Result>' % ATTACHMENT_CID)
        xop_part = mime_part([("Content-Type", 'application/xop+xml; charset=utf-8; type="text/xml"'),
                              ("Content-Transfer-Encoding", "binary"), ("Content-ID", SOAP_CID)],
                             soap_xop)
        mtom = ('multipart/related; boundary="%s"; type="application/xop+xml"; start="%s";'
                ' start-info="text/xml"' % (BOUNDARY, SOAP_CID))
        return ok + ([("Content-Type", mtom)], mime_message([xop_part, data_part]))
    raise KeyError("unknown canned response %r" % name)


CANNED = ["string", "int", "empty", "nil", "empty-string", "bytes", "fault", "dtd",
          "dtd-expansion", "deep-nesting", "http-503", "http-404", "dime", "dime-overlong", "mime",
          "mime-no-boundary", "mime-no-start", "mtom"]

FRAMING_HEADERS = {"content-length", "transfer-encoding", "connection"}


def parse_raw_response(data):
    head, sep, body = data.partition(b"\r\n\r\n")
    if not sep:
        head, sep, body = data.partition(b"\n\n")
    lines = head.decode("latin-1").splitlines()
    if not lines or not lines[0].startswith("HTTP/"):
        raise ValueError("no HTTP status line")
    # curl -D writes a "100 Continue" block first when there was one.
    while len(lines) > 1 and lines[0].split()[1] == "100" and "" in lines:
        lines = lines[lines.index("") + 1:]
    status_parts = lines[0].split(None, 2)
    status = int(status_parts[1])
    reason = status_parts[2] if len(status_parts) > 2 else ""
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append((name.strip(), value.strip()))
    return status, reason, headers, body


def make_config(values):
    """The configuration from command-line or JSON values, checked."""
    config = {
        "canned": None, "response": None, "operation": None, "text": "5.2.0.1234",
        "payload": None, "status": None, "header": [], "garbage": False, "delay": 0.0,
        "hang": False, "truncate": None, "close_after": None, "reset_after": None, "trickle": None,
        "stall_after": None, "chunked": False, "proxy_auth": None, "proxy_offer": [],
        "challenge_reset": False, "declare_length": None,
    }
    for key, value in values.items():
        if key not in config:
            raise KeyError("unknown option %s" % key)
        config[key] = value
    if bool(config["canned"]) == bool(config["response"]):
        raise ValueError("give exactly one of canned and response")
    if config["canned"] and config["canned"] not in CANNED:
        raise KeyError("unknown canned response %s" % config["canned"])
    # Build once now, so that a bad file or name fails at configuration.
    config["built"] = build_response(config)
    return config


def build_response(config):
    if config["response"]:
        with open(config["response"], "rb") as source:
            status, reason, headers, body = parse_raw_response(source.read())
    else:
        payload = default_payload()
        if config["payload"]:
            with open(config["payload"], "rb") as source:
                payload = source.read()
        status, reason, headers, body = canned(config["canned"], config["operation"],
                                               config["text"], payload)
    headers = [h for h in headers if h[0].lower() not in FRAMING_HEADERS]
    if config["status"] is not None:
        status, reason = int(config["status"]), "Status"
    for line in config["header"]:
        name, _, value = line.partition(":")
        headers.append((name.strip(), value.strip()))
    if config["garbage"]:
        rng = random.Random(7)
        body = bytes(rng.choice(b"\x00\x01\xfe\xff}{][<&%#") for _ in range(max(len(body), 512)))
    return status, reason, headers, body


def framed(config):
    """(head bytes, body bytes as sent, declared body length)."""
    status, reason, headers, body = config["built"]
    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
    for name, value in headers:
        head += "%s: %s\r\n" % (name, value)
    if config["chunked"]:
        head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
        if config["truncate"] is not None:
            sent = ("%x\r\n" % len(body)).encode("ascii") + body[: int(config["truncate"])]
        else:
            sent = (("%x\r\n" % len(body)).encode("ascii") + body + b"\r\n0\r\n\r\n"
                    if body else b"0\r\n\r\n")
    else:
        declared = len(body) if config["declare_length"] is None else int(config["declare_length"])
        head += "Content-Length: %d\r\nConnection: close\r\n\r\n" % declared
        sent = body if config["truncate"] is None else body[: int(config["truncate"])]
    return head.encode("latin-1") + sent


def challenged(request, config):
    """True when the request lacks the proxy credentials the server wants."""
    if not config["proxy_auth"]:
        return False
    if config["proxy_offer"] and not any(o.split()[0].lower() == "basic" for o in config["proxy_offer"]):
        return True
    expected = "Basic " + base64.b64encode(config["proxy_auth"].encode("utf-8")).decode("ascii")
    return request.header("Proxy-Authorization") != expected


def challenge(config):
    offers = config["proxy_offer"] or ['Basic realm="zv"']
    head = "HTTP/1.1 407 Proxy Authentication Required\r\n"
    head += "".join("Proxy-Authenticate: %s\r\n" % offer for offer in offers)
    return (head + "Content-Length: 0\r\nConnection: close\r\n\r\n").encode("latin-1")


def reset(sock):
    """Aborts the connection: a zero linger time makes the close a reset. The
    descriptor is closed here, not by the request handler, which would shut
    the sending side down first and so send a FIN before the reset."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    os.close(sock.detach())


def hold(sock, stop):
    """Keeps the connection open, sending nothing, until the client goes or
    the server stops."""
    sock.settimeout(0.5)
    while not stop.is_set():
        try:
            if not sock.recv(4096):
                return  # the client gave up
        except OSError as error:
            if not isinstance(error, TimeoutError):
                return


def deliver(sock, data, config, stop):
    if config["delay"] and stop.wait(float(config["delay"])):
        return
    if config["hang"]:
        hold(sock, stop)
        return
    if config["close_after"] is not None:
        data = data[: int(config["close_after"])]
    if config["reset_after"] is not None:
        sock.sendall(data[: int(config["reset_after"])])
        reset(sock)
        return
    if config["stall_after"] is not None:
        sock.sendall(data[: int(config["stall_after"])])
        hold(sock, stop)
        return
    if config["trickle"] is not None:
        interval = float(config["trickle"])
        for i in range(len(data)):
            sock.sendall(data[i:i + 1])
            if stop.wait(interval):
                return
    else:
        sock.sendall(data)


def main(argv):
    parser = serverlib.argument_parser(__doc__)
    parser.add_argument("--canned", choices=CANNED)
    parser.add_argument("--response", metavar="FILE")
    parser.add_argument("--list-canned", action="store_true")
    parser.add_argument("--operation", help="the operation whose response to imitate")
    parser.add_argument("--text", default="5.2.0.1234", help="the text of --canned string")
    parser.add_argument("--payload", metavar="FILE", help="attachment bytes of canned ones")
    parser.add_argument("--status", type=int)
    parser.add_argument("--header", action="append", default=[])
    parser.add_argument("--garbage", action="store_true")
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--hang", action="store_true")
    parser.add_argument("--truncate", type=int, metavar="N")
    parser.add_argument("--declare-length", type=int, metavar="N")
    parser.add_argument("--close-after", type=int, metavar="N")
    parser.add_argument("--reset-after", type=int, metavar="N")
    parser.add_argument("--trickle", type=float, nargs="?", const=1.0, metavar="S")
    parser.add_argument("--stall-after", type=int, metavar="N")
    parser.add_argument("--chunked", action="store_true")
    parser.add_argument("--proxy-auth", metavar="U:P")
    parser.add_argument("--proxy-offer", action="append", default=[], metavar="TEXT")
    parser.add_argument("--challenge-reset", action="store_true")
    args = parser.parse_args(argv)
    if args.list_canned:
        print("\n".join(CANNED))
        return 0
    values = {k: v for k, v in vars(args).items()
              if k not in ("port", "bind", "list_canned")}
    try:
        state = serverlib.State(make_config(values))
    except (ValueError, KeyError, OSError) as error:
        parser.error(str(error))

    def handle(sock, stream, stop):
        try:
            request = serverlib.read_request(stream)
        except serverlib.BadRequest as error:
            sock.sendall(serverlib.text_response(400, "%s\n" % error))
            return
        if request is None:
            return
        control = state.control(request, make_config)
        if control is not None:
            sock.sendall(control)
            return
        _, config = state.record(request)
        if challenged(request, config):
            if config["challenge_reset"] and request.body:
                reset(sock)
            else:
                sock.sendall(challenge(config))
            return
        deliver(sock, framed(config), config, stop)

    return serverlib.serve(args, handle)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
