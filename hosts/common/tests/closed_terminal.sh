#!/usr/bin/env bash
# A host at a terminal that closes, in an interactive shell that leads the terminal's session, as
# in a terminal window:
# - a window closed while the host runs as the shell's foreground job: the shell sends it SIGHUP,
#   and so does the system when the shell ends; that is one end, not two signals. The script's
#   cleanup forms (lines to a file stream, a little apart) run to their end and the stream is
#   written out (`runs` runs);
# - a background job stopped by its read of the terminal, of its forms (the file -) or of a line
#   through a file stream, ends at `kill %1`, which sends SIGTERM and SIGCONT, with status 143
#   (`runs` runs each): the SIGTERM that came with the continue is acted on before the read is
#   tried again;
# - a script that waits to read a line of /dev/stdin through a file stream, stopped and continued,
#   reads the line that comes after (`cleanup_runs` runs);
# - a script that waits to read a line of /dev/stdin through a file stream ends with status 129
#   and says nothing when the terminal closes: the end of file that the closed terminal gives is
#   the hangup's end, and the script's next form does not run. Its standard output on the
#   terminal, then in a file (`runs` runs each);
# - a script whose read of /dev/stdin through a file stream meets the end of a terminal that
#   closes, and which is not the terminal of its session, so that no SIGHUP comes: the end is the
#   hangup, and the script's cleanup forms, which read the terminal on in a loop, or wait in a
#   read of a FIFO that nobody writes, end with the grace that the hangup leaves them, with status
#   129, nothing said (`cleanup_runs` runs each).
# Each wait is at most 60 seconds. The shell starts with SIGINT, SIGTERM and SIGHUP at their
# default, as in a terminal window, whatever the test started with.
#   closed_terminal.sh HOST OPTION...
exec python3 - "$@" <<'EOF_PY'
import os, select, shlex, signal, subprocess, sys, tempfile, time

host = sys.argv[1:]
runs = 10
cleanup_runs = 3
limit = 60

def wait_until(done, seconds=limit):
    deadline = time.monotonic() + seconds
    while not done():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True

# Whether the process `pid` has ended: gone, or a zombie that its shell has not reaped yet.
def gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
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

# A background job that reads the terminal, its forms (`reading` is the file -) or a line of
# /dev/stdin through a file stream, is stopped by that read; `kill %1` ends it. Answers the status
# the shell's `wait` gives. vesmor-run waits for its forms in a poll, which does not stop it: a
# line typed to the shell (`jobs`) wakes it, and its read then stops it.
def background_job_killed(folder, reading):
    pid_file, started, status_file = (os.path.join(folder, name)
                                      for name in ("pid", "started", "status"))
    for f in (pid_file, started, status_file):
        if os.path.exists(f):
            os.unlink(f)
    window = shell_window()
    opened = '(io::close (make-file-stream "%s" "w"))' % started
    window.type("%s & echo $! >%s" % (command("-e", opened, *reading), shlex.quote(pid_file)))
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
    # `kill %1` sends the SIGCONT only when the shell knows the job stopped: it learns it from a
    # SIGCHLD once every thread has stopped, which `jobs` then says.
    def shell_saw_stop():
        return stopped() and "Stopped" in window.seen()
    deadline = time.monotonic() + limit
    while not wait_until(shell_saw_stop, 1):
        if time.monotonic() > deadline:
            window.close()
            return "never stopped"
        window.type("jobs")
    window.type("kill %1")
    ended = wait_until(lambda: gone(pid), 10)
    if not ended:
        threads = [open("/proc/%d/task/%s/wchan" % (pid, t)).read()
                   for t in os.listdir("/proc/%d/task" % pid)]
        state = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[0]
        state += ", " + ", ".join(line.strip() for line in open("/proc/%d/status" % pid)
                                  if line.startswith(("SigPnd", "ShdPnd")))
        os.kill(pid, signal.SIGKILL)
        window.close()
        return "still running (%s: %s)" % (state, " ".join(threads))
    # The shell's `wait` answers a job it has not yet seen end by the stop it last saw (status
    # 128 + SIGTTIN): asked again until it says something else.
    deadline = time.monotonic() + limit
    while True:
        if os.path.exists(status_file):
            os.unlink(status_file)
        window.type("wait %d; echo \"status $?\" >%s" % (pid, shlex.quote(status_file)))
        said = wait_until(lambda: os.path.exists(status_file) and open(status_file).read(), 10)
        status = open(status_file).read().strip() if said else "ended, no status"
        if status != "status %d" % (128 + signal.SIGTTIN) or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    window.close()
    return status

# The script waits for a line of /dev/stdin through a file stream, then prints; its standard input
# is the terminal, which closes once the script has printed `ran` and made the file `ready`; its
# standard output is the terminal, or the file `out` (`to_file`). Answers its status, what it
# said, and what the file holds.
def line_read_at_closed_terminal(folder, to_file):
    import fcntl, termios
    ready, printed_to = (os.path.join(folder, name) for name in ("ready", "out"))
    if os.path.exists(ready):
        os.unlink(ready)
    master, slave = os.openpty()
    with tempfile.TemporaryFile() as err, open(printed_to, "w+b") as out:
        run = subprocess.Popen(
            ["env", "--default-signal=INT,TERM,HUP"] + host +
            ["-e", '(defvar in (make-file-stream "/dev/stdin" "r"))', "-e", "(print 'ran)",
             "-e", '(io::close (make-file-stream "%s" "w"))' % ready,
             "-e", "(progn (io::gets' in) (print 'after))"],
            stdin=slave, stdout=out if to_file else slave, stderr=err, start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        def drained():
            while select.select([master], [], [], 0)[0]:
                try:
                    os.read(master, 4096)
                except OSError:
                    break
            return os.path.exists(ready)
        wait_until(drained)
        os.close(master)
        try:
            status = run.wait(limit)
        except subprocess.TimeoutExpired:
            run.kill()
            status = "still running"
        err.seek(0)
        out.seek(0)
        said = err.read().decode()
        return (status, said, out.read().decode().split()) if to_file else (status, said)

# The script waits for a line of /dev/stdin through a file stream, then prints it; it is stopped
# (SIGSTOP) and continued (SIGCONT) meanwhile, with no other signal, and the line comes after. The
# continue cuts its read short: the read goes on. Answers its status and what it printed.
def line_read_after_a_continue(folder):
    import fcntl, termios
    ready = os.path.join(folder, "ready")
    if os.path.exists(ready):
        os.unlink(ready)
    master, slave = os.openpty()
    attributes = termios.tcgetattr(slave)
    attributes[3] &= ~termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    run = subprocess.Popen(
        ["env", "--default-signal=INT,TERM,HUP"] + host +
        ["-e", '(defvar in (make-file-stream "/dev/stdin" "r"))',
         "-e", '(io::close (make-file-stream "%s" "w"))' % ready,
         "-e", "(print (io::gets' in))"],
        stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    printed = b""
    def state():
        with open("/proc/%d/stat" % run.pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    def reads():  # a thread of the run waits in read()
        for task in os.listdir("/proc/%d/task" % run.pid):
            with open("/proc/%d/task/%s/syscall" % (run.pid, task)) as call:
                if call.read().split()[0] == "0":
                    return True
        return False
    try:
        if not wait_until(lambda: os.path.exists(ready) and reads()):
            return "never read"
        run.send_signal(signal.SIGSTOP)
        if not wait_until(lambda: state() == "T"):
            return "never stopped"
        run.send_signal(signal.SIGCONT)
        if not wait_until(lambda: state() != "T" and reads()):
            return "never read again"
        os.write(master, b"the line\n")
        status = run.wait(limit)
        while select.select([master], [], [], 0)[0]:
            try:
                printed += os.read(master, 4096)
            except OSError:
                break
        return status, printed.decode().split("\r\n")[0]
    except subprocess.TimeoutExpired:
        return "still running"
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
        os.close(master)

# The script's read of /dev/stdin through a file stream meets the end of its terminal, which
# closes once the script has made the file `ready`; `cleanup` is then run as the read's cleanup
# form. The host is no session leader, so that its open of /dev/stdin does not make the terminal
# the session's: the hangup sends it no signal. Answers its status and what it said.
def cleanup_at_closed_terminal(folder, cleanup):
    ready, fifo = (os.path.join(folder, name) for name in ("ready", "fifo"))
    if os.path.exists(ready):
        os.unlink(ready)
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    master, slave = os.openpty()
    with tempfile.TemporaryFile() as err:
        run = subprocess.Popen(
            ["env", "--default-signal=INT,TERM,HUP"] + host +
            ["-e", '(defvar in (make-file-stream "/dev/stdin" "r"))',
             "-e", '(defvar fifo (make-file-stream "%s" "r+"))' % fifo,
             "-e", '(io::close (make-file-stream "%s" "w"))' % ready,
             "-e", "(unwind-protect (io::getb in) %s)" % cleanup],
            stdin=slave, stdout=slave, stderr=err, preexec_fn=os.setpgrp)
        os.close(slave)
        wait_until(lambda: os.path.exists(ready))
        os.close(master)
        try:
            status = run.wait(limit)
        except subprocess.TimeoutExpired:
            run.kill()
            run.wait()
            status = "still running"
        err.seek(0)
        return status, err.read().decode()

with tempfile.TemporaryDirectory() as folder:
    for name, cleanup in (("reads the terminal on", "(repeat (io::getb in))"),
                          ("waits in a read of a FIFO", "(io::getb fifo)")):
        results = [cleanup_at_closed_terminal(folder, cleanup) for _ in range(cleanup_runs)]
        print("no SIGHUP, a cleanup that %s, %d runs:" % (name, cleanup_runs),
              sorted(set(results)))
    results = [window_closed(folder) for _ in range(runs)]
    print("window closed, %d runs:" % runs, sorted(set(results)))
    for name, reading in (("its read", ["-"]),
                          ("a file stream's read",
                           ["-e", '(io::gets (make-file-stream "/dev/stdin" "r"))'])):
        results = [background_job_killed(folder, reading) for _ in range(runs)]
        print("background job stopped by %s, kill %%1, %d runs:" % (name, runs),
              sorted(set(results)))
    results = [line_read_after_a_continue(folder) for _ in range(cleanup_runs)]
    print("a line of /dev/stdin after a stop and a continue, %d runs:" % cleanup_runs,
          sorted(set(results)))
    for output, to_file in (("terminal", False), ("file", True)):
        results = [repr(line_read_at_closed_terminal(folder, to_file)) for _ in range(runs)]
        print("a line of /dev/stdin, terminal closed, output to %s, %d runs:" % (output, runs),
              sorted(set(results)))
EOF_PY
