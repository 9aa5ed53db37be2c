#!/usr/bin/env bash
# A script's read of /dev/stdin through a file stream meets the end of its terminal, which closes
# with no SIGHUP (the terminal is not its session's), once no thread can be made any more: the
# end is the hangup, whose watcher of the script's steps cannot start, and the cleanup form waits
# in a read of a FIFO that nobody writes. A SIGHUP then comes (as a closed window's shell sends
# it): it is the same end, and ends the run with status 129, nothing said, since the script takes
# no step. Threads fail through the preloaded library PRELOAD once the file `ready` exists. The
# wait is at most 60 seconds.
#   hangup_without_threads.sh PRELOAD HOST OPTION...
exec python3 - "$@" <<'EOF_PY'
import os, signal, subprocess, sys, tempfile, time

preload, host = sys.argv[1], sys.argv[2:]
limit = 60

def wait_until(done):
    deadline = time.monotonic() + limit
    while not done():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True

with tempfile.TemporaryDirectory() as folder:
    ready, fifo = os.path.join(folder, "ready"), os.path.join(folder, "fifo")
    os.mkfifo(fifo)
    master, slave = os.openpty()
    environment = dict(os.environ, LD_PRELOAD=preload, FAIL_THREADS_WHEN=ready)
    run = subprocess.Popen(
        ["env", "--default-signal=INT,TERM,HUP"] + host +
        ["-e", '(defvar in (make-file-stream "/dev/stdin" "r"))',
         "-e", '(defvar fifo (make-file-stream "%s" "r+"))' % fifo,
         "-e", '(io::close (make-file-stream "%s" "w"))' % ready,
         "-e", "(unwind-protect (io::getb in) (io::getb fifo))"],
        stdin=slave, stdout=slave, stderr=subprocess.PIPE, env=environment,
        preexec_fn=os.setpgrp)
    os.close(slave)
    # Whether a thread of the run waits in a read of the FIFO.
    def waits_on_fifo():
        fds = {}
        for fd in os.listdir("/proc/%d/fd" % run.pid):
            try:
                fds[fd] = os.readlink("/proc/%d/fd/%s" % (run.pid, fd))
            except OSError:
                pass
        for task in os.listdir("/proc/%d/task" % run.pid):
            with open("/proc/%d/task/%s/syscall" % (run.pid, task)) as call:
                words = call.read().split()
            if words[0] == "0" and fds.get(str(int(words[1], 16))) == fifo:
                return True
        return False
    try:
        if not wait_until(lambda: os.path.exists(ready)):
            print("never ready")
        else:
            os.close(master)
            master = None
            if not wait_until(waits_on_fifo):
                print("the cleanup never waited")
            else:
                run.send_signal(signal.SIGHUP)
                try:
                    print("status %d, said %r" % (run.wait(limit), run.stderr.read().decode()))
                except subprocess.TimeoutExpired:
                    print("still running")
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
        if master is not None:
            os.close(master)
EOF_PY
