#!/usr/bin/env python3
"""How the server's home page behaves over a share of this script's own that stalls after start-up:

  leaving  a silent share; a visitor sends GET /de/ and leaves 0.5 s later: seconds until the
           share sees the exchange made for it end (5 runs);
  slow     the top listing and the folder listing each arrive at 2 KB/s over 15 s (each inside the
           share's own limits, together past the 30 s write time-out): the status and the seconds
           until it, or until the connection closed without one.

Usage: bench/stalls.py BINARY [leaving|slow]...   (both by default). No Valkey: every request
reaches the share.
"""
import http.client, os, socket, subprocess, sys, time

from peer import Peer

FOLDER = ('<d:response><d:href>/dav/{}</d:href><d:propstat><d:prop><d:resourcetype><d:collection/>'
          '</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>')


class Share:
    """Answers OPTIONS and PROPFIND soundly until mode is set: "silent" or "slow"."""

    def __init__(self):
        self.mode, self.ended = None, []
        self.port = Peer(self.serve).port

    def serve(self, conn, head):
        if head.startswith(b'OPTIONS'):
            return conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n')
        if self.mode == 'silent':
            while conn.recv(1):
                pass
            return self.ended.append(time.time())
        body = ('<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">' + FOLDER.format('') +
                FOLDER.format('P/') + ' ' * (30000 if self.mode == 'slow' else 0) +
                '</d:multistatus>').encode()
        conn.sendall(b'HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\n'
                     b'Content-Length: %d\r\nConnection: close\r\n\r\n' % len(body))
        step = 200 if self.mode == 'slow' else len(body)
        try:
            for at in range(0, len(body), step):
                conn.sendall(body[at:at + step])
                if self.mode == 'slow':
                    time.sleep(0.1)
        except OSError:
            pass


def start(binary, share):
    port = socket.create_server(('127.0.0.1', 0)).getsockname()[1]
    env = dict(os.environ, WEBDAV_URL='http://127.0.0.1:%d/dav' % share.port,
               VALKEY_ADDR='127.0.0.1:9', PORT=str(port))
    server = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    return server, port


def leaving(binary):
    share = Share()
    server, port = start(binary, share)
    share.mode = 'silent'
    for run in range(5):
        visitor = socket.create_connection(('127.0.0.1', port))
        visitor.sendall(b'GET /de/ HTTP/1.1\r\nHost: bench\r\n\r\n')
        time.sleep(0.5)
        seen, left = len(share.ended), time.time()
        visitor.close()
        while len(share.ended) == seen and time.time() - left < 25:
            time.sleep(0.01)
        if len(share.ended) > seen:
            print('leaving run %d: the exchange ended %.2f s after the visitor left' % (run + 1, share.ended[-1] - left))
        else:
            print('leaving run %d: the exchange still runs 25 s after the visitor left' % (run + 1))
    server.terminate()
    server.wait()


def slow(binary):
    share = Share()
    server, port = start(binary, share)
    share.mode = 'slow'
    began = time.time()
    connection = http.client.HTTPConnection('127.0.0.1', port, timeout=60)
    try:
        connection.request('GET', '/de/')
        status = connection.getresponse().status
        print('slow: status %d after %.2f s' % (status, time.time() - began))
    except (http.client.HTTPException, OSError) as e:
        print('slow: no status, %s after %.2f s' % (type(e).__name__, time.time() - began))
    server.terminate()
    server.wait()


if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    for name in sys.argv[2:] or ['leaving', 'slow']:
        {'leaving': leaving, 'slow': slow}[name](sys.argv[1])
