#!/usr/bin/env python3
"""A TLS front for a plain HTTP server on loopback: accepts TLS 1.2 or newer
with the given certificate and passes the bytes both ways to the backend.

    tls_terminator.py --cert PEM --key PEM --backend PORT [--port N]
                      [--min-version TLSv1_2]

Prints "listening on PORT" once ready, and for every handshake
"handshake VERSION" (TLSv1.2, TLSv1.3) or "handshake failed: WHY". Stops on
SIGTERM.
"""

import argparse
import signal
import socket
import ssl
import sys
import threading


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for s in (sink, source):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(client, context, backend_port, lock):
    try:
        tls = context.wrap_socket(client, server_side=True)
    except (ssl.SSLError, OSError) as e:
        with lock:
            print("handshake failed: %s" % e, flush=True)
        client.close()
        return
    with lock:
        print("handshake %s" % tls.version(), flush=True)
    try:
        backend = socket.create_connection(("127.0.0.1", backend_port))
    except OSError:
        tls.close()
        return
    back = threading.Thread(target=pump, args=(backend, tls), daemon=True)
    back.start()
    pump(tls, backend)
    back.join()
    tls.close()
    backend.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--backend", type=int, required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--min-version", default="TLSv1_2", choices=["TLSv1_2", "TLSv1_3"])
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = getattr(ssl.TLSVersion, args.min_version)
    context.load_cert_chain(args.cert, args.key)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("listening on %d" % listener.getsockname()[1], flush=True)
    lock = threading.Lock()
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, context, args.backend, lock), daemon=True).start()


if __name__ == "__main__":
    main()
