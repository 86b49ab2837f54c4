#!/usr/bin/env python3
"""A recording device talking to the library HTTP server over loopback.

    http_device.py PORT list                 print the media list as JSON
    http_device.py PORT same-name N NAME     N uploads of NAME released at once;
                                             prints the statuses and payloads as JSON
    http_device.py PORT half-body NAME       Content-Length 1000, 500 bytes, then
                                             close the sending side; prints the status
    http_device.py PORT stall NAME           Content-Length 1000, 500 bytes, then
                                             wait for the answer; prints the status
    http_device.py PORT raw-put NAME         a PUT without Content-Length; prints the status
    http_device.py PORT put-raw ENCODED...   a 10-byte PUT to each percent-encoded name
                                             exactly as given; prints the statuses
    http_device.py PORT load CLIENTS SECONDS MEDIA_DIR
                                             CLIENTS clients list and upload for SECONDS
                                             while files are added to MEDIA_DIR; prints
                                             a JSON report
    http_device.py PORT siege HEADS BODIES NAME
                                             HEADS clients trickle a request head and
                                             BODIES an upload body, a byte a second,
                                             while a device lists and uploads NAME;
                                             prints a JSON report
    http_device.py PORT burst N MEDIA_DIR    N uploads released at once; prints a JSON
                                             report of their statuses, failures and
                                             the stored files that differ
    http_device.py PORT space-race A B LENGTH
                                             two uploads of LENGTH bytes that wait for
                                             "100 Continue", released at once; the one
                                             told to continue sends its body; prints
                                             NAME:STATUS of both, by status
    http_device.py PORT hold NAME LENGTH SENT
                                             an upload that sends SENT of LENGTH bytes,
                                             prints "sent", then waits; prints the status
                                             or "closed"
    http_device.py PORT slow-put NAME LENGTH RATE
                                             an upload at RATE bytes a second; prints the
                                             status or "closed"

    http_device.py PORT crowd SLOW TRICKLE LISTERS SECONDS MEDIA_DIR
                                             for SECONDS: SLOW clients upload at 1,200
                                             bytes a second and reconnect, TRICKLE clients
                                             send one byte of a body and reconnect once
                                             answered, LISTERS loop on the media list,
                                             while two devices ask for the capabilities
                                             and the media list every 250 ms; prints a
                                             JSON report of every status and the probes'
                                             latencies

Every check that needs the library's side is left to the caller; this only
speaks HTTP/1.1 as a device does and reports what it got.
"""

import hashlib
import http.client
import json
import os
import plistlib
import resource
import select
import socket
import sys
import threading
import time
import urllib.parse

HOST = "127.0.0.1"
TIMEOUT = 60


def request(port, method, path, body=None, headers=None):
    conn = http.client.HTTPConnection(HOST, port, timeout=TIMEOUT)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        resp = conn.getresponse()
        return resp.status, resp.read()
    finally:
        conn.close()


def run_threads(threads):
    """Starts every thread, then waits until all have ended."""
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def run_all(n, fn):
    """fn(0) to fn(n - 1), each on a thread of its own, until all have ended."""
    run_threads([threading.Thread(target=fn, args=(i,)) for i in range(n)])


def differing_files(media_dir, digests):
    """The names in digests whose file in media_dir is missing or not byte-identical."""
    differ = []
    for name, digest in digests.items():
        try:
            with open(os.path.join(media_dir, name), "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() != digest:
                    differ.append(name)
        except OSError as e:
            differ.append("%s: %r" % (name, e))
    return differ


def put_path(name):
    return "/.ambervox/incoming-medias/" + urllib.parse.quote(name, safe="")


def media_list(port):
    status, body = request(port, "GET", "/.ambervox/media-list.plist")
    if status != 200:
        raise RuntimeError("media list status %d" % status)
    return plistlib.loads(body)


def status_of_raw(port, head, body_part, close_write):
    s = socket.create_connection((HOST, port), timeout=TIMEOUT)
    try:
        s.sendall(head + body_part)
        if close_write:
            s.shutdown(socket.SHUT_WR)
        data = b""
        while b"\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        line = data.split(b"\r\n", 1)[0].decode("latin-1")
        parts = line.split(" ")
        return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else -1
    finally:
        s.close()


def cmd_same_name(port, n, name):
    barrier = threading.Barrier(n)
    results = [None] * n

    def one(i):
        payload = ("upload %d of %s " % (i, name)).encode() * (1 + i * 97)
        conn = http.client.HTTPConnection(HOST, port, timeout=TIMEOUT)
        try:
            conn.connect()
            barrier.wait()
            conn.request("PUT", put_path(name), body=payload,
                         headers={"Content-Length": str(len(payload))})
            resp = conn.getresponse()
            resp.read()
            results[i] = {"status": resp.status, "payload": payload.decode()}
        except Exception as e:  # reported, the caller fails on it
            results[i] = {"status": -1, "error": repr(e), "payload": payload.decode()}
        finally:
            conn.close()

    run_all(n, one)
    print(json.dumps(results))


def cmd_load(port, clients, seconds, media_dir):
    deadline = time.monotonic() + seconds
    lock = threading.Lock()
    report = {"requests": 0, "failures": [], "uploads": [], "lists": 0, "added": [],
              "mismatches": []}
    digests = {}

    def client(k):
        i = 0
        while time.monotonic() < deadline:
            i += 1
            what = "list" if (k + i) % 2 == 0 else "upload %d-%d" % (k, i)
            started = time.monotonic()
            try:
                if (k + i) % 2 == 0:
                    entries = media_list(port)
                    if not isinstance(entries, list):
                        raise RuntimeError("media list is not an array")
                    with lock:
                        report["lists"] += 1
                else:
                    name = "load %d-%d.bin" % (k, i)
                    payload = os.urandom(1000 + (k * 7919 + i * 104729) % 70000)
                    status, _ = request(port, "PUT", put_path(name), body=payload,
                                        headers={"Content-Length": str(len(payload))})
                    if status != 201:
                        raise RuntimeError("upload %s: status %d" % (name, status))
                    with lock:
                        report["uploads"].append(name)
                        digests[name] = hashlib.sha256(payload).hexdigest()
                with lock:
                    report["requests"] += 1
                    report.setdefault("latency", {}).setdefault(what.split()[0], []).append(
                        round(time.monotonic() - started, 3))
            except Exception as e:
                with lock:
                    report["failures"].append("%s after %.2f s: %r"
                                              % (what, time.monotonic() - started, e))

    def adder():
        j = 0
        while time.monotonic() < deadline:
            j += 1
            name = "added %d.txt" % j
            tmp = os.path.join(media_dir, "In progress", ".adding")
            with open(tmp, "wb") as f:
                f.write(b"added by the load run %d\n" % j)
            os.rename(tmp, os.path.join(media_dir, name))
            with lock:
                report["added"].append(name)
            time.sleep(1.5)

    threads = [threading.Thread(target=client, args=(k,)) for k in range(clients)]
    threads.append(threading.Thread(target=adder))
    run_threads(threads)
    # Every upload is in the media folder under its own name, byte-identical.
    report["mismatches"] += differing_files(media_dir, digests)
    print(json.dumps(report))


def read_status(s):
    """The status of the next answer on the socket, "closed" when none came."""
    data = b""
    try:
        while b"\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    parts = data.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else "closed"


def raw_exchange(port, send):
    """Connects, lets send(s) write the request and reads the status of the
    answer; "closed" when the connection fails or ends without one."""
    try:
        s = socket.create_connection((HOST, port), timeout=TIMEOUT)
        try:
            send(s)
            return read_status(s)
        finally:
            s.close()
    except OSError:
        return "closed"


def upload_head(name, length, expect=False):
    return ("PUT %s HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n%s\r\n"
            % (put_path(name), length, "Expect: 100-continue\r\n" if expect else "")).encode()


def more_descriptors():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def cmd_siege(port, heads, bodies, name):
    more_descriptors()
    head_text = b"GET /.ambervox/cap.plist HTTP/1.1\r\nHost: slow\r\n\r\n"
    slow_heads = [socket.create_connection((HOST, port), timeout=TIMEOUT) for _ in range(heads)]
    slow_bodies = []
    for i in range(bodies):
        s = socket.create_connection((HOST, port), timeout=TIMEOUT)
        s.sendall(upload_head("slow body %d.bin" % i, 100000))
        slow_bodies.append(s)
    stop = threading.Event()
    sent = {"heads": 0}

    def trickle():
        i = 0
        while not stop.is_set():
            for s in slow_heads:
                try:
                    s.send(head_text[i % (len(head_text) - 4):][:1])
                    sent["heads"] += 1
                except OSError:
                    pass
            for s in slow_bodies:
                try:
                    s.send(b"b")
                except OSError:
                    pass
            i += 1
            stop.wait(1.0)

    t = threading.Thread(target=trickle)
    t.start()
    time.sleep(1.5)
    report = {}
    started = time.monotonic()
    try:
        report["list"] = request(port, "GET", "/.ambervox/media-list.plist")[0]
        payload = os.urandom(200000)
        report["upload"] = request(port, "PUT", put_path(name), body=payload,
                                   headers={"Content-Length": str(len(payload))})[0]
        report["digest"] = hashlib.sha256(payload).hexdigest()
    except Exception as e:
        report["error"] = repr(e)
    report["served_after"] = round(time.monotonic() - started, 3)
    # The slow heads are still open: they were never the reason to wait.
    readable, _, _ = select.select(slow_heads, [], [], 0)
    report["heads_closed"] = len(readable)
    report["bodies"] = [read_status(s) for s in slow_bodies]
    stop.set()
    t.join()
    for s in slow_heads + slow_bodies:
        s.close()
    print(json.dumps(report))


def cmd_burst(port, n, media_dir):
    more_descriptors()
    barrier = threading.Barrier(n)
    results = [None] * n
    digests = {}

    def one(i):
        name = "burst %04d.bin" % i
        payload = (b"%d " % i) * (100 + i % 500)
        digests[name] = hashlib.sha256(payload).hexdigest()
        conn = http.client.HTTPConnection(HOST, port, timeout=300)
        try:
            barrier.wait()
            conn.request("PUT", put_path(name), body=payload,
                         headers={"Content-Length": str(len(payload))})
            resp = conn.getresponse()
            resp.read()
            results[i] = resp.status
        except Exception as e:
            results[i] = repr(e)
        finally:
            conn.close()

    run_all(n, one)
    differ = differing_files(media_dir, digests)
    failures = [r for r in results if r != 201]
    print(json.dumps({"created": results.count(201), "failures": failures[:20],
                      "differ": differ[:20]}))


def cmd_space_race(port, a, b, length):
    names = [a, b]
    barrier = threading.Barrier(2)
    results = [None, None]

    def one(i):
        s = socket.create_connection((HOST, port), timeout=TIMEOUT)
        try:
            barrier.wait()
            s.sendall(upload_head(names[i], length, expect=True))
            first = read_status(s)
            final = first
            if first == 100:
                s.sendall(b"ab"[i:i + 1] * length)
                final = read_status(s)
            results[i] = "%s:%s" % (names[i], final)
        finally:
            s.close()

    run_all(2, one)
    print(" ".join(sorted(results, key=lambda r: r.split(":")[1])))


def cmd_hold(port, name, length, sent):
    s = socket.create_connection((HOST, port), timeout=None)
    s.sendall(upload_head(name, length) + b"h" * sent)
    print("sent", flush=True)
    print(read_status(s))


def cmd_slow_put(port, name, length, rate):
    s = socket.create_connection((HOST, port), timeout=TIMEOUT)
    s.sendall(upload_head(name, length))
    piece = max(1, rate // 10)
    try:
        for _ in range(0, length, piece):
            s.sendall(b"s" * piece)
            time.sleep(0.1)
    except OSError:
        print("closed")
        return
    print(read_status(s))


def cmd_crowd(port, slow, trickle, listers, seconds, media_dir):
    more_descriptors()
    deadline = time.monotonic() + seconds
    lock = threading.Lock()
    report = {"slow": [], "trickle": [], "lists": [], "probes": [], "slow_differ": []}
    digests = {}

    def slow_client(k):
        # 120 bytes every 100 ms: just above a minimum of 1,000 bytes a
        # second, for 2.5 s a body, past a grace of 1 s.
        i = 0
        while time.monotonic() < deadline:
            i += 1
            name = "slow %d-%d.bin" % (k, i)
            payload = os.urandom(3000)

            def send(s):
                s.sendall(upload_head(name, len(payload)))
                for at in range(0, len(payload), 120):
                    s.sendall(payload[at:at + 120])
                    time.sleep(0.1)

            status = raw_exchange(port, send)
            with lock:
                report["slow"].append(status)
                if status == 201:
                    digests[name] = hashlib.sha256(payload).hexdigest()

    def trickle_client(k):
        # One byte of a long body, then the answer, again and again.
        i = 0
        while time.monotonic() < deadline:
            i += 1
            head = upload_head("trickle %d-%d.bin" % (k, i), 100000)
            status = raw_exchange(port, lambda s: s.sendall(head + b"t"))
            with lock:
                report["trickle"].append(status)

    def lister(k):
        while time.monotonic() < deadline:
            try:
                status = request(port, "GET", "/.ambervox/media-list.plist")[0]
            except Exception as e:
                status = repr(e)
            with lock:
                report["lists"].append(status)

    def prober(path):
        time.sleep(0.5)  # the crowd is connected
        while time.monotonic() < deadline:
            started = time.monotonic()
            try:
                conn = http.client.HTTPConnection(HOST, port, timeout=10)
                try:
                    conn.request("GET", path)
                    resp = conn.getresponse()
                    body = resp.read()
                    status = resp.status
                    plistlib.loads(body)
                finally:
                    conn.close()
            except Exception as e:
                status = repr(e)
            with lock:
                report["probes"].append([path, status, round(time.monotonic() - started, 3)])
            time.sleep(0.25)

    threads = [threading.Thread(target=slow_client, args=(k,)) for k in range(slow)]
    threads += [threading.Thread(target=trickle_client, args=(k,)) for k in range(trickle)]
    threads += [threading.Thread(target=lister, args=(k,)) for k in range(listers)]
    for path in ("/.ambervox/cap.plist", "/.ambervox/media-list.plist"):
        threads.append(threading.Thread(target=prober, args=(path,)))
    run_threads(threads)
    report["slow_differ"] += differing_files(media_dir, digests)
    print(json.dumps(report))


def main():
    port = int(sys.argv[1])
    cmd = sys.argv[2]
    if cmd == "list":
        print(json.dumps(media_list(port)))
    elif cmd == "same-name":
        cmd_same_name(port, int(sys.argv[3]), sys.argv[4])
    elif cmd in ("half-body", "stall"):
        head = ("PUT %s HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n"
                % put_path(sys.argv[3])).encode()
        print(status_of_raw(port, head, b"x" * 500, cmd == "half-body"))
    elif cmd == "raw-put":
        head = ("PUT %s HTTP/1.1\r\nHost: x\r\n\r\n" % put_path(sys.argv[3])).encode()
        print(status_of_raw(port, head, b"", False))
    elif cmd == "put-raw":
        # The names are sent exactly as given (already percent-encoded).
        statuses = []
        for encoded in sys.argv[3:]:
            body = b"0123456789"
            head = ("PUT /.ambervox/incoming-medias/%s HTTP/1.1\r\nHost: x\r\n"
                    "Content-Length: %d\r\n\r\n" % (encoded, len(body))).encode()
            statuses.append(str(status_of_raw(port, head, body, False)))
        print(" ".join(statuses))
    elif cmd == "load":
        cmd_load(port, int(sys.argv[3]), float(sys.argv[4]), sys.argv[5])
    elif cmd == "siege":
        cmd_siege(port, int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
    elif cmd == "burst":
        cmd_burst(port, int(sys.argv[3]), sys.argv[4])
    elif cmd == "space-race":
        cmd_space_race(port, sys.argv[3], sys.argv[4], int(sys.argv[5]))
    elif cmd == "hold":
        cmd_hold(port, sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    elif cmd == "crowd":
        cmd_crowd(port, int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]),
                  float(sys.argv[6]), sys.argv[7])
    elif cmd == "slow-put":
        cmd_slow_put(port, sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
