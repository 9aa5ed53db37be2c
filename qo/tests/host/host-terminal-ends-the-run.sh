# qo at a terminal. One that reads its forms from the terminal (the file -) ends with status 129
# and says nothing when the terminal closes, as on SIGHUP, whichever it sees first: the end of
# input or the SIGHUP that the terminal sends to the session it leads (20 runs). One whose terminal
# sends it no SIGHUP (not its controlling terminal) ends so too; one started with SIGHUP ignored
# reads the closed terminal as the end of its input: status 0. Ctrl-C ends a script that waits to
# read a line from the terminal through a file stream, with status 130. The terminal closes, or
# Ctrl-C is typed, once the first form has printed; each wait is at most 60 seconds. Each run
# answers its status and what it said on standard error.
exec python3 - "$QO" <<'EOF_PY'
import fcntl, os, select, subprocess, sys, tempfile, termios, time

qo = sys.argv[1]

# run(controlling, signals, program, typed): runs qo on a new terminal, its standard output too,
# with `program` as its arguments; once it has printed "ran", types `typed`, or closes the
# terminal when that is empty. Answers its status and what it wrote on standard error.
def run(controlling, signals, program, typed=b""):
    master, slave = os.openpty()
    def lead_session():
        if controlling:
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    with tempfile.TemporaryFile() as err:
        host = subprocess.Popen(["env", signals, qo, "--no-stdlib"] + program, stdin=slave,
                                stdout=slave, stderr=err, start_new_session=True,
                                preexec_fn=lead_session)
        os.close(slave)
        if "-" in program:
            os.write(master, b"(print 'ran)\n")
        seen = b""
        deadline = time.monotonic() + 60
        while b"ran\r\n" not in seen.replace(b"(print 'ran)", b""):
            ready, _, _ = select.select([master], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                print("never ran")
                break
            seen += os.read(master, 4096)
        if typed:
            os.write(master, typed)
        else:
            os.close(master)
        try:
            status = host.wait(60)
        except subprocess.TimeoutExpired:
            print("still running")
            host.kill()
            status = host.wait()
        if typed:
            os.close(master)
        err.seek(0)
        return status, err.read().decode()

read_forms = ["-"]
statuses = [run(True, "--default-signal=HUP", read_forms) for _ in range(20)]
print("forms, controlling, 20 runs:", sorted(set(statuses)))
print("forms, not controlling:", run(False, "--default-signal=HUP", read_forms))
print("forms, SIGHUP ignored:", run(True, "--ignore-signal=HUP", read_forms))
read_line = ["-e", "(print 'ran)", "-e", "(defvar in (make-file-stream \"/dev/stdin\" \"r\"))",
             "-e", "(io::gets' in)"]
print("a line, Ctrl-C:", run(True, "--default-signal=INT", read_line, typed=b"\x03"))
EOF_PY
