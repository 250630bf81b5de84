#!/usr/bin/env python3
"""Peak (VmHWM) and after-burst RSS (VmRSS) of the server in three bursts, each on a fresh process:

  headers  1,000 connections each send an unfinished header of 1 MiB and wait;
  image    200 requests at once for one 20 MB image of an Apache share (a cold Valkey cache);
  close    one request for an image that a share of this script sends close-delimited (300 MB).

Starts its own share (tests/fixtures/webdav/share) and Valkey (scripts/valkey-server) on
127.0.0.1 and stops them at the end. Figures are MB (2^20 bytes); "after" is the RSS a few seconds
after the burst ended, "+" its growth over the RSS at start.
"""
import argparse, base64, os, selectors, socket, statistics, subprocess, threading, time, zlib, tempfile

from peer import Peer

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

def uid(path):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return base64.urlsafe_b64encode(c.compress(path.encode()) + c.flush()).decode().rstrip("=")

def status(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            if k in ("VmHWM", "VmRSS"):
                out[k] = int(v.split()[0]) / 1024
    return out

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

def start_server(binary, env, port):
    e = dict(os.environ, PORT=str(port), **env)
    p = subprocess.Popen([binary], env=e, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(300):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close(); break
        except OSError:
            time.sleep(0.05)
    return p

def get(port, target, timeout=120):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.sendall(f"GET {target} HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n".encode())
    n = 0; first = b""
    while True:
        d = s.recv(1 << 20)
        if not d: break
        if not first: first = d[:12]
        n += len(d)
    s.close()
    return first, n

def settle_rss(pid, seconds):
    time.sleep(seconds)
    return status(pid)["VmRSS"]

def headers_burst(port, pid, conns, size):
    """conns connections each send an unfinished header of size bytes."""
    sel = selectors.DefaultSelector()
    head = b"GET /robots.txt HTTP/1.1\r\nHost: b\r\nX-Big: " + b"a" * (size - 60)
    socks = []
    for _ in range(conns):
        s = socket.create_connection(("127.0.0.1", port)); s.setblocking(False)
        socks.append(s); sel.register(s, selectors.EVENT_WRITE | selectors.EVENT_READ, [0, b""])
    pending = conns; refused = 0
    deadline = time.time() + 60
    while pending and time.time() < deadline:
        for key, ev in sel.select(1):
            st = key.data; s = key.fileobj
            if ev & selectors.EVENT_READ:
                try: d = s.recv(65536)
                except OSError: d = b""
                if d.startswith(b"HTTP/1.1 503"): refused += 1
                sel.unregister(s); s.close(); pending -= 1; continue
            if ev & selectors.EVENT_WRITE:
                try: st[0] += s.send(head[st[0]:st[0] + 262144])
                except BlockingIOError: pass
                except OSError: sel.unregister(s); pending -= 1; continue
                if st[0] >= len(head):
                    sel.modify(s, selectors.EVENT_READ, st); pending -= 1
    time.sleep(1)
    peak = status(pid)
    for s in socks:
        try:
            if s.recv(65536).startswith(b"HTTP/1.1 503"): refused += 1
        except OSError: pass
    for s in socks: s.close()
    return peak, f"{refused} of {conns} refused with 503"

def parallel_gets(port, target, n):
    results = []
    def one():
        try: results.append(get(port, target))
        except OSError as e: results.append((str(e).encode(), 0))
    ts = [threading.Thread(target=one) for _ in range(n)]
    for t in ts: t.start()
    for t in ts: t.join()
    codes = {}
    for first, _ in results: codes[first.decode(errors="replace")] = codes.get(first.decode(errors="replace"), 0) + 1
    return codes

class ClosePeer:
    """A share that lists one image and sends its bytes without a length, closing to end them."""
    def __init__(self, size):
        self.size = size
        self.peer = Peer(self.serve)
        self.port = self.peer.port
    def serve(self, c, head):
        line = head.split(b"\r\n")[0].split()
        method, path = line[0], line[1].decode()
        if method == b"PROPFIND":
            body = (f'<?xml version="1.0"?><d:multistatus xmlns:d="DAV:"><d:response><d:href>{path}</d:href>'
                    '<d:propstat><d:prop><d:displayname>big.png</d:displayname><d:resourcetype/>'
                    '<d:getcontenttype>image/png</d:getcontenttype>'
                    '<d:getlastmodified>Mon, 01 Jan 2024 00:00:00 GMT</d:getlastmodified></d:prop>'
                    '<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>').encode()
            c.sendall(b"HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nContent-Length: "
                      + str(len(body)).encode() + b"\r\n\r\n" + body)
            return
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n")
        chunk = b"\x89PNG" + b"x" * ((1 << 20) - 4)
        try:
            for _ in range(self.size >> 20): c.sendall(chunk)
        except OSError: pass

def make_tree(tmp):
    """The tests' share tree with about/cover.png grown to 20 MB."""
    tree = os.path.join(tmp, "tree")
    subprocess.run(["cp", "-r", os.path.join(ROOT, "tests/fixtures/share"), tree], check=True)
    cover = os.path.join(tree, "about/cover.png")
    data = open(cover, "rb").read()
    with open(cover, "wb") as f:
        f.write(data + os.urandom(20 * 1000 * 1000 - len(data)))
    return tree

def run(binary, scenario, env, share, valkey_dir, settle):
    env = dict(env)
    env.setdefault("VALKEY_ADDR", "127.0.0.1:" + open(os.path.join(valkey_dir, "port")).read().strip())
    subprocess.run([os.path.join(ROOT, "scripts/valkey-server"), "cli", valkey_dir, "FLUSHALL"],
                   check=True, stdout=subprocess.DEVNULL)
    if scenario == "close":
        peer = ClosePeer(300 << 20)
        env["WEBDAV_URL"] = f"http://127.0.0.1:{peer.port}/dav"
    elif scenario == "image":
        for name, var in (("url", "WEBDAV_URL"), ("user", "WEBDAV_USER"), ("password", "TEST_PW")):
            env[var] = open(os.path.join(share, name)).read().strip()
    else:
        env["WEBDAV_URL"] = "http://127.0.0.1:9/dav"
    port = free_port()
    p = start_server(binary, env, port)
    time.sleep(1)
    start = status(p.pid)["VmRSS"]
    if scenario == "headers":
        peak, note = headers_burst(port, p.pid, 1000, 1 << 20)
    elif scenario == "image":
        note = str(parallel_gets(port, "/de/images/" + uid("/about/cover.png"), 200))
        peak = status(p.pid)
    else:
        note = str(parallel_gets(port, "/de/images/" + uid("/dav/big.png"), 1))
        peak = status(p.pid)
    after = settle_rss(p.pid, settle)
    p.terminate()
    p.wait()
    print(f"{scenario}: start {start:.1f}, peak {peak['VmHWM']:.1f}, after {after:.1f} "
          f"(+{after - start:.1f}); {note}", flush=True)
    return peak["VmHWM"], after - start

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", default=os.path.join(ROOT, "build/tavelin"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--scenarios", default="headers,image,close")
    ap.add_argument("--env", action="append", default=[], help="NAME=VALUE for the server")
    ap.add_argument("--settle", type=float, default=5, help="seconds after a burst (5)")
    a = ap.parse_args()
    env = dict(e.split("=", 1) for e in a.env)
    tmp = tempfile.mkdtemp(prefix="bursts.")
    share, valkey = os.path.join(tmp, "share"), os.path.join(tmp, "valkey")
    subprocess.run([os.path.join(ROOT, "tests/fixtures/webdav/share"), "start", share, "basic"], check=True,
                   env=dict(os.environ, SHARE_TREE=make_tree(tmp)), stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(ROOT, "scripts/valkey-server"), "start", valkey], check=True,
                   stdout=subprocess.DEVNULL)
    try:
        rows = []
        for scenario in a.scenarios.split(","):
            figures = [run(a.binary, scenario, env, share, valkey, a.settle) for _ in range(a.runs)]
            rows.append((scenario, statistics.median(f[0] for f in figures),
                         statistics.median(f[1] for f in figures)))
        print("median of %d runs: scenario | peak MB | after-burst growth MB" % a.runs)
        for scenario, peak, growth in rows:
            print(f"{scenario} | {peak:.0f} | +{growth:.1f}")
    finally:
        subprocess.run([os.path.join(ROOT, "tests/fixtures/webdav/share"), "stop", share])
        subprocess.run([os.path.join(ROOT, "scripts/valkey-server"), "stop", valkey])
        subprocess.run(["rm", "-rf", tmp])

main()
