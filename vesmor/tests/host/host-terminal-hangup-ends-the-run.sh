# A run that reads its forms from a terminal ends with status 129 when the terminal closes, as on
# SIGHUP, whichever it sees first: the end of input or the SIGHUP that the terminal sends to the
# session it leads (ten runs). One whose terminal sends it no SIGHUP (not its controlling terminal)
# ends so too; one started with SIGHUP ignored reads the closed terminal as the end of its input:
# status 0. The terminal closes once the first form has printed; each wait is at most 60 seconds.
exec python3 - "$VESMOR_RUN" "$SCRIPT_LIB" <<'EOF'
import fcntl, os, subprocess, sys, tempfile, termios, time

run, lib = sys.argv[1:3]

def wait_until(seconds, done):
    deadline = time.monotonic() + seconds
    while not done():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True

def closed_terminal(controlling, signals):
    master, slave = os.openpty()
    def lead_session():
        if controlling:
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    with tempfile.TemporaryFile() as out:
        host = subprocess.Popen(["env", signals, run, "-L", lib, "-"], stdin=slave, stdout=out,
                                stderr=subprocess.STDOUT, start_new_session=True,
                                preexec_fn=lead_session)
        os.close(slave)
        os.write(master, b"(print 'ran)\n")
        def printed():
            out.seek(0)
            return b"ran" in out.read()
        if not wait_until(60, printed):
            print("never ran")
        os.close(master)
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
EOF
