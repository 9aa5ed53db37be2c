# A run that reads its forms from a terminal ends with status 129 when the terminal closes, as on
# SIGHUP, whichever it sees first: the end of input or the SIGHUP that the terminal sends to the
# session it leads (ten runs). One whose terminal sends it no SIGHUP (not its controlling terminal)
# ends so too; one started with SIGHUP ignored reads the closed terminal as the end of its input:
# status 0. The terminal closes once the first form has printed; each wait is at most 60 seconds.
# A hangup and the SIGHUPs after it are one end, whichever comes first: a run sent two more
# SIGHUPs as its terminal closes ends with 129 as after one signal, and what the script wrote to
# a file stream is written out.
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

# With `sighups`, that many SIGHUPs are sent as the terminal closes.
def closed_terminal(controlling, signals, first_form=b"(print 'ran)\n", sighups=0):
    master, slave = os.openpty()
    def lead_session():
        if controlling:
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    with tempfile.TemporaryFile() as out:
        host = subprocess.Popen(["env", signals, run, "-L", lib, "-"], stdin=slave, stdout=out,
                                stderr=subprocess.STDOUT, start_new_session=True,
                                preexec_fn=lead_session)
        os.close(slave)
        os.write(master, first_form)
        def printed():
            out.seek(0)
            return b"ran" in out.read()
        if not wait_until(60, printed):
            print("never ran")
        os.close(master)
        for _ in range(sighups):
            host.send_signal(signal.SIGHUP)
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
    print("two SIGHUPs as the terminal closes:",
          closed_terminal(False, "--default-signal=HUP", form % stream.encode(), 2))
    with open(stream) as written:
        print("its stream:", repr(written.read()))
EOF
