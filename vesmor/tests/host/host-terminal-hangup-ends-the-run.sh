# A run that reads its forms from a terminal ends with status 129 when the terminal closes, as on
# SIGHUP, whichever it sees first: the end of input or the SIGHUP that the terminal sends to the
# session it leads (ten runs). One whose terminal sends it no SIGHUP (not its controlling terminal)
# ends so too; one started with SIGHUP ignored reads the closed terminal as the end of its input:
# status 0. The terminal closes once the first form has printed; each wait is at most 60 seconds.
# A hangup and its own SIGHUP count as one signal, whichever thread takes its part first: a run
# whose reader holds the hangup it took (VESMOR_RUN_HANGUP_HOLD) while the SIGHUP comes ends with
# 129 as after one signal, and what the script wrote to a file stream is written out.
exec python3 - "$VESMOR_RUN" "$SCRIPT_LIB" <<'EOF'
import fcntl, os, signal, subprocess, sys, tempfile, termios, time

run, lib = sys.argv[1:3]

def wait_until(seconds, done):
    deadline = time.monotonic() + seconds
    while not done():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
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

# With `hold`, the file whose making says that the reader holds the hangup it took: the SIGHUP is
# sent then, and the reader let go, by the file's removal, once it is no longer pending.
def closed_terminal(controlling, signals, first_form=b"(print 'ran)\n", hold=None):
    master, slave = os.openpty()
    def lead_session():
        if controlling:
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    env = dict(os.environ)
    if hold:
        env["VESMOR_RUN_HANGUP_HOLD"] = hold
    with tempfile.TemporaryFile() as out:
        host = subprocess.Popen(["env", signals, run, "-L", lib, "-"], stdin=slave, stdout=out,
                                stderr=subprocess.STDOUT, start_new_session=True,
                                preexec_fn=lead_session, env=env)
        os.close(slave)
        os.write(master, first_form)
        def printed():
            out.seek(0)
            return b"ran" in out.read()
        if not wait_until(60, printed):
            print("never ran")
        os.close(master)
        if hold:
            if not wait_until(60, lambda: os.path.exists(hold)):
                print("the hangup was never taken")
            host.send_signal(signal.SIGHUP)
            wait_until(60, lambda: host.poll() is not None or not sighup_pending(host.pid))
            os.unlink(hold)
        try:
            status = host.wait(60)
        except subprocess.TimeoutExpired:
            print("still running")
            host.kill()
            status = host.wait()
        out.seek(0)
        return status, out.read().decode().replace("\n", " ")

statuses = [closed_terminal(True, "--default-signal=HUP") for _ in range(10)]
print("controlling, 10 runs:", sorted(set(statuses)))
print("not controlling:", closed_terminal(False, "--default-signal=HUP"))
print("SIGHUP ignored:", closed_terminal(True, "--ignore-signal=HUP"))
with tempfile.TemporaryDirectory() as folder:
    stream = os.path.join(folder, "stream.txt")
    form = b'(defvar out (make-file-stream "%s" "w")) (io::puts out "whole\\n") (print \'ran)\n'
    print("SIGHUP while the hangup is held:",
          closed_terminal(False, "--default-signal=HUP", form % stream.encode(),
                          os.path.join(folder, "hold")))
    with open(stream) as written:
        print("its stream:", repr(written.read()))
EOF
