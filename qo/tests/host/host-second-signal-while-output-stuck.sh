# qo reads its forms from a terminal; its standard output is a pipe that nobody reads, full, and
# its buffer holds more. A first signal (SIGTERM) finds it reading its forms: the step-in that
# writes out the output waits in that write for ever. A second signal (SIGINT) then ends qo with
# status 130 once the output has taken nothing for a second, whether it comes alone or followed
# by a continue (as `fg` sends), which cuts the read short, so that the reading thread may take
# it. The first SIGTERM after a SIGHUP (a window closed over a stopped job) is the hangup's end
# still, but cuts that write too, with status 129; so it does after the hangup of the terminal
# (its master closed), at which the run ends itself and waits in the write of its output. A
# signal after that SIGTERM is a further signal, a second SIGTERM too. The first signal is sent
# once qo reads its forms (a thread waits in a read of descriptor 0), the others once the end
# waits in its write (a thread waits in a write of descriptor 1), each once the one before has
# been taken (it is no longer pending). Each case runs `runs` times; each wait is at most `limit`
# seconds.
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

# Whether `signal` is pending for the process `pid` as a whole.
def pending(pid, signal_number):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("ShdPnd:"):
                return bool(int(line.split()[1], 16) >> (signal_number - 1) & 1)
    return False

# Runs qo and sends it `first` (None: the terminal hangs up), then the signals `later`; answers
# how it ended.
def run(first, later):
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
        if first is None:
            os.close(master)
            master = None
        else:
            host.send_signal(first)
        if not wait_until(lambda: waits_in(host.pid, WRITE, 1)):
            return "never wrote"
        for signal_number in later:
            host.send_signal(signal_number)
            # A continue stays pending: the hosts block it but for their reads of a terminal.
            if signal_number != signal.SIGCONT and not wait_until(
                    lambda: host.poll() is not None or not pending(host.pid, signal_number)):
                return "%s never taken" % signal_number.name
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
        if master is not None:
            os.close(master)

S = signal
for first, later in ((S.SIGTERM, [S.SIGINT]),
                     (S.SIGTERM, [S.SIGINT, S.SIGCONT]),
                     (S.SIGHUP, [S.SIGTERM]),
                     (None, [S.SIGTERM]),
                     (S.SIGHUP, [S.SIGTERM, S.SIGTERM]),
                     (S.SIGHUP, [S.SIGTERM, S.SIGINT])):
    name = ", ".join([first.name if first else "hangup"] + [s.name for s in later])
    print("%s, %d runs:" % (name, runs), sorted(set(run(first, later) for _ in range(runs))))
EOF_PY
