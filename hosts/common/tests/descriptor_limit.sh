#!/usr/bin/env bash
# A host started with one descriptor free under its limit (descriptors 3 and up in use) runs as
# with more: a script file, standard input /dev/null, runs and prints; forms read from a pipe run,
# and SIGTERM sent once they made the file `ready` (which takes the free descriptor a while) ends
# the run with status 143, what they printed written out. Neither takes the free descriptor for
# itself. A sanitizer needs descriptors of its own now and then (its checks of memory use a
# pipe, at times beside a file the run reads): SANITIZER_DESCRIPTORS more are left free for it.
# Each wait is at most 60 seconds.
#   descriptor_limit.sh HOST OPTION...
exec python3 - "$@" <<'EOF_PY'
import os, resource, signal, subprocess, sys, tempfile, time

host = sys.argv[1:]
limit = 16  # descriptors; all but the last `free` in use at start
free = 1 + int(os.environ.get("SANITIZER_DESCRIPTORS", "0"))
seconds = 60

def wait_until(done):
    deadline = time.monotonic() + seconds
    while not done():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True

# Runs the host with `arguments`, standard input from `source` (a descriptor), and with `free`
# descriptors free; sends SIGTERM once the file `ready` exists, when given. Answers its status and
# what it printed and said.
def run(arguments, source, ready=None):
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        def one_free():
            os.dup2(source, 0)
            os.dup2(out.fileno(), 1)
            os.dup2(err.fileno(), 2)
            for fd in range(3, limit - free):
                os.dup2(2, fd)
            os.closerange(limit - free, resource.getrlimit(resource.RLIMIT_NOFILE)[0])
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
        run = subprocess.Popen(["env", "--default-signal=INT,TERM,HUP"] + host + arguments,
                               preexec_fn=one_free, close_fds=False)
        if ready and wait_until(lambda: os.path.exists(ready)):
            run.send_signal(signal.SIGTERM)
        try:
            status = run.wait(seconds)
        except subprocess.TimeoutExpired:
            run.kill()
            run.wait()
            status = "still running"
        out.seek(0)
        err.seek(0)
        return "status %s, printed %r, said %r" % (status, out.read().decode(),
                                                   err.read().decode())

with tempfile.TemporaryDirectory() as folder:
    script, ready = os.path.join(folder, "script.qo"), os.path.join(folder, "ready")
    with open(script, "w") as text:
        text.write("(print 'a)\n")
    with open(os.devnull) as nothing:
        print("a script file:", run([script], nothing.fileno()))
    read_end, write_end = os.pipe()  # kept open: no end of input
    forms = ["-e", "(print 'a)", "-e", '(io::close (make-file-stream "%s" "w"))' % ready, "-"]
    print("forms on a pipe, SIGTERM:", run(forms, read_end, ready))
    os.close(read_end)
    os.close(write_end)
EOF_PY
