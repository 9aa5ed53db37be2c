# A hangup of the terminal that a run reads and the SIGHUP that the terminal sends count as one
# signal, whichever thread takes its part first: the run ends with status 129 as after one
# signal, its devices closed and what the script wrote to a file stream written out. The SIGHUP
# comes while the reader holds the hangup it took (VESMOR_RUN_HANGUP_HOLD), and the reader goes
# on once the signal is no longer pending. Each wait is at most 60 seconds.
exec python3 - "$VESMOR_RUN" "$SCRIPT_LIB" <<'EOF_PY'
import os, signal, subprocess, sys, tempfile, time

run, lib = sys.argv[1:3]

def wait_until(seconds, done):
    deadline = time.monotonic() + seconds
    while not done():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True

def sighup_pending(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("ShdPnd:"):
                    return int(line.split()[1], 16) & 1 != 0
    except FileNotFoundError:
        pass
    return False

with tempfile.TemporaryDirectory() as folder:
    hold = os.path.join(folder, "hold")
    stream = os.path.join(folder, "stream.txt")
    open(hold, "w").close()
    master, slave = os.openpty()
    env = dict(os.environ, VESMOR_RUN_HANGUP_HOLD=hold)
    with tempfile.TemporaryFile() as out:
        host = subprocess.Popen(
            ["env", "--default-signal=HUP", run, "-L", lib, "--midi", "loopback", "-"],
            stdin=slave, stdout=out, stderr=subprocess.STDOUT, start_new_session=True, env=env)
        os.close(slave)
        os.write(master, b'(defvar out (make-file-stream "%s" "w")) (io::puts out "whole\\n") '
                 b"(print 'ran)\n" % stream.encode())
        def printed():
            out.seek(0)
            return b"ran" in out.read()
        if not wait_until(60, printed):
            print("never ran")
        os.close(master)
        if not wait_until(60, lambda: not os.path.exists(hold)):
            print("the hangup was never taken")
        host.send_signal(signal.SIGHUP)
        wait_until(60, lambda: host.poll() is not None or not sighup_pending(host.pid))
        open(hold, "w").close()
        try:
            status = host.wait(60)
        except subprocess.TimeoutExpired:
            print("still running")
            host.kill()
            status = host.wait()
        out.seek(0)
        print("status", status, "printed", out.read().decode().replace("\n", " "))
    with open(stream) as written:
        print("stream", repr(written.read()))
EOF_PY
