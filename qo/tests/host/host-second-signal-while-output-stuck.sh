# qo reads its forms from a terminal; its standard output is a pipe that nobody reads, full, and
# its buffer holds more. A first signal (SIGTERM) finds it reading its forms: the step-in that
# writes out the output waits in that write for ever. A second signal (SIGINT) then ends qo with
# status 130 once the output has taken nothing for a second, whether it comes alone or followed
# by a continue (as `fg` sends), which cuts the read short, so that the reading thread may take
# it. The first signal is sent once qo reads its forms (a thread waits in a read of descriptor 0),
# the second once the step-in waits in its write (a thread waits in a write of descriptor 1), the
# continue after it. Each case runs `runs` times; each wait is at most `limit` seconds.
exec python3 - "$QO" <<'EOF_PY'
import os, signal, subprocess, sys, time

qo = sys.argv[1]
runs = 5
limit = 30

def wait_until(done):
    deadline = time.monotonic() + limit
    while not done():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True

# Whether a thread of `pid` waits in the system call `number` on descriptor `fd`.
def waits_in(pid, number, fd):
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/syscall" % (pid, task)) as call:
                if call.read().split()[:2] == [str(number), hex(fd)]:
                    return True
        except (FileNotFoundError, ProcessLookupError):
            pass
    return False

READ, WRITE = 0, 1

# Runs qo and sends it SIGTERM, then SIGINT, then SIGCONT when `then_continue`; answers how it
# ended.
def run(then_continue):
    master, slave = os.openpty()
    read_end, write_end = os.pipe()
    text = "x" * (65536 + 300)  # a full pipe, and 300 bytes in the buffer
    host = subprocess.Popen(["env", "--default-signal=INT,TERM,HUP", qo, "--no-stdlib",
                             "-e", '(princ "%s")' % text, "-"],
                            stdin=slave, stdout=write_end, stderr=subprocess.PIPE,
                            start_new_session=True)
    os.close(slave)
    os.close(write_end)
    try:
        if not wait_until(lambda: waits_in(host.pid, READ, 0)):
            return "never read its forms"
        host.send_signal(signal.SIGTERM)
        if not wait_until(lambda: waits_in(host.pid, WRITE, 1)):
            return "never wrote"
        host.send_signal(signal.SIGINT)
        if then_continue:
            host.send_signal(signal.SIGCONT)
        try:
            host.wait(limit)
        except subprocess.TimeoutExpired:
            return "still running"
        return "status %d, said %r" % (host.returncode, host.stderr.read().decode())
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()
        host.stderr.close()
        os.close(read_end)
        os.close(master)

for name, then_continue in (("SIGTERM, SIGINT", False), ("SIGTERM, SIGINT, SIGCONT", True)):
    print("%s, %d runs:" % (name, runs), sorted(set(run(then_continue) for _ in range(runs))))
EOF_PY
