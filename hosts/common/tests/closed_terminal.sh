#!/usr/bin/env bash
# A host at a terminal that closes, in an interactive shell that leads the terminal's session, as
# in a terminal window:
# - a window closed while the host runs as the shell's foreground job: the shell sends it SIGHUP,
#   and so does the system when the shell ends; that is one end, not two signals. The script's
#   cleanup forms (lines to a file stream, a little apart) run to their end and the stream is
#   written out (`runs` runs);
# - a background job stopped by its read of the terminal (the file -) ends at `kill %1`, with
#   status 143 (qo);
# - a script that waits to read a line of /dev/stdin through a file stream, its standard output
#   on the terminal too, ends with status 129 and says nothing when the terminal closes (`runs`
#   runs).
# Each wait is at most 60 seconds. The shell starts with SIGINT, SIGTERM and SIGHUP at their
# default, as in a terminal window, whatever the test started with.
#   closed_terminal.sh HOST OPTION...
exec python3 - "$@" <<'EOF_PY'
import os, select, shlex, signal, subprocess, sys, tempfile, time

host = sys.argv[1:]
runs = 10
limit = 60

def wait_until(done, seconds=limit):
    deadline = time.monotonic() + seconds
    while not done():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True

def gone(pid):
    try:
        os.kill(pid, 0)
        return False
    except ProcessLookupError:
        return True

# An interactive shell on a new terminal, which it leads. type() sends it a line; seen() answers
# what it wrote to the terminal so far; close() closes the terminal, as a closed window does.
class shell_window:
    def __init__(self):
        self.master, slave = os.openpty()
        self.shell = subprocess.Popen(
            ["env", "--default-signal=INT,TERM,HUP", "bash", "--norc", "--noprofile", "-i"],
            stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
            preexec_fn=lambda: __import__("fcntl").ioctl(0, __import__("termios").TIOCSCTTY, 0))
        os.close(slave)
        self.output = b""

    def type(self, line):
        os.write(self.master, line.encode() + b"\n")

    def seen(self):
        while self.master is not None and select.select([self.master], [], [], 0)[0]:
            try:
                self.output += os.read(self.master, 4096)
            except OSError:
                break
        return self.output.decode(errors="replace")

    def close(self):
        os.close(self.master)
        self.master = None
        try:
            self.shell.wait(limit)
        except subprocess.TimeoutExpired:
            self.shell.kill()
            self.shell.wait()

def command(*arguments):
    return " ".join(shlex.quote(a) for a in list(host) + list(arguments))

# The window closes while the script loops in a protected form; its cleanup writes 20 lines, a
# little apart, then "end". Answers what the stream holds, as a count of cleanup lines and "end".
def window_closed(folder):
    log, pid_file, ready = (os.path.join(folder, name) for name in ("log", "pid", "ready"))
    for f in (log, pid_file, ready):
        if os.path.exists(f):
            os.unlink(f)
    script = ('(defvar log (make-file-stream "%s" "w")) (io::close (make-file-stream "%s" "w")) '
              '(unwind-protect (repeat nil) '
              '(let ((n 0)) (repeat (if (eq? n 20) (return)) (setq n (1+ n)) '
              '(let ((i 0)) (repeat (if (eq? i 5000) (return)) (setq i (1+ i)))) '
              '(io::puts log "cleanup\\n")) (io::puts log "end\\n")))' % (log, ready))
    window = shell_window()
    window.type("%s & echo $! >%s; fg" % (command("-e", script), shlex.quote(pid_file)))
    if not wait_until(lambda: os.path.exists(ready) and os.path.exists(pid_file)
                      and open(pid_file).read().strip()):
        window.seen()
        window.close()
        return "never ready: " + window.output.decode(errors="replace")
    pid = int(open(pid_file).read())
    window.close()
    if not wait_until(lambda: gone(pid)):
        os.kill(pid, signal.SIGKILL)
        return "still running"
    with open(log) as written:
        lines = written.read().split("\n")
    return "%d cleanup lines, %s" % (lines.count("cleanup"), "end" if "end" in lines else "no end")

# A background job that reads its forms from the terminal is stopped by that read; `kill %1` ends
# it. Answers the status the shell's `wait` gives. Not for vesmor-run, whose wait for input is a
# poll, which does not stop it (BACKGROUND_READ=no).
def background_job_killed(folder):
    pid_file, started, status_file = (os.path.join(folder, name)
                                      for name in ("pid", "started", "status"))
    for f in (pid_file, started, status_file):
        if os.path.exists(f):
            os.unlink(f)
    window = shell_window()
    opened = '(io::close (make-file-stream "%s" "w"))' % started
    window.type("%s & echo $! >%s" % (command("-e", opened, "-"), shlex.quote(pid_file)))
    if not wait_until(lambda: os.path.exists(started) and os.path.exists(pid_file)
                      and open(pid_file).read().strip()):
        window.close()
        return "never started"
    pid = int(open(pid_file).read())
    def stopped():
        try:
            with open("/proc/%d/stat" % pid) as stat:
                return stat.read().rsplit(")", 1)[1].split()[0] == "T"
        except FileNotFoundError:
            return False
    if not wait_until(stopped):
        window.close()
        return "never stopped"
    window.type("kill %1")
    ended = wait_until(lambda: gone(pid), 10)
    if not ended:
        threads = [open("/proc/%d/task/%s/wchan" % (pid, t)).read()
                   for t in os.listdir("/proc/%d/task" % pid)]
        state = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[0]
        os.kill(pid, signal.SIGKILL)
        window.close()
        return "still running (%s: %s)" % (state, " ".join(threads))
    window.type("wait %d; echo \"status $?\" >%s" % (pid, shlex.quote(status_file)))
    said = wait_until(lambda: os.path.exists(status_file) and open(status_file).read(), 10)
    window.close()
    return open(status_file).read().strip() if said else "ended, no status"

# The script waits for a line of /dev/stdin through a file stream; its standard input and output
# are the terminal, which closes once it has printed. Answers its status and what it said.
def line_read_at_closed_terminal():
    master, slave = os.openpty()
    import fcntl, termios
    with tempfile.TemporaryFile() as err:
        run = subprocess.Popen(
            ["env", "--default-signal=INT,TERM,HUP"] + host +
            ["-e", '(defvar in (make-file-stream "/dev/stdin" "r"))', "-e", "(print 'ran)",
             "-e", "(io::gets' in)", "-e", "(print 'after)"],
            stdin=slave, stdout=slave, stderr=err, start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        seen = b""
        deadline = time.monotonic() + limit
        while b"ran" not in seen and time.monotonic() < deadline:
            if select.select([master], [], [], 0.1)[0]:
                seen += os.read(master, 4096)
        os.close(master)
        try:
            status = run.wait(limit)
        except subprocess.TimeoutExpired:
            run.kill()
            status = "still running"
        err.seek(0)
        return status, err.read().decode()

with tempfile.TemporaryDirectory() as folder:
    results = [window_closed(folder) for _ in range(runs)]
    print("window closed, %d runs:" % runs, sorted(set(results)))
    if os.environ.get("BACKGROUND_READ") != "no":
        print("background job stopped by its read, kill %1:", background_job_killed(folder))
results = [line_read_at_closed_terminal() for _ in range(runs)]
print("a line of /dev/stdin, terminal closed, %d runs:" % runs, sorted(set(results)))
EOF_PY
