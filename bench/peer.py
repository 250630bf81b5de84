"""A share of a bench script's own on 127.0.0.1: every connection on a thread of its own, its
first request read whole (the header and as many body bytes as its Content-Length names) and handed
with the socket to answer(conn, head), which writes the answer; the connection then closes."""
import socket, threading


def read_request(conn):
    """The request's header (bytes, without the blank line), or None when the client went first."""
    data = b''
    while b'\r\n\r\n' not in data:
        more = conn.recv(65536)
        if not more:
            return None
        data += more
    head, _, body = data.partition(b'\r\n\r\n')
    length = 0
    for line in head.split(b'\r\n')[1:]:
        name, _, value = line.partition(b':')
        if name.strip().lower() == b'content-length':
            length = int(value)
    while len(body) < length:
        more = conn.recv(65536)
        if not more:
            return None
        body += more
    return head


class Peer:
    def __init__(self, answer):
        self.answer = answer
        self.sock = socket.create_server(('127.0.0.1', 0))
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            conn, _ = self.sock.accept()
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            head = read_request(conn)
            if head is not None:
                self.answer(conn, head)
