# Two signals leave a long line whole for a reader that takes it slowly but steadily (4 KiB every
# 0.1 s), whatever it reads from: standard output on a terminal or a Unix socket of a small buffer,
# which print writes to, or a FIFO that a file stream of the script writes to. (A writer to a
# socket of the system's usual buffer waits until its reader has taken three quarters of what it
# holds, some 150 KiB: its reader must be faster.) The signals come once the reader
# has taken some of the line; the script's next form is not run. Each run waits for the end at
# most `limit` seconds.
limit=120
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
for kind in terminal small-socket fifo; do
  python3 - "$QO" "$kind" "$tmp" "$limit" <<'EOF'
import os, signal, socket, subprocess, sys, threading, time, tty
qo, kind, tmp, limit = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
size = 1 << 18
make = ['--no-stdlib', '-e', '(defvar s (make-string "x"))',
        '-e', '(let ((i 0)) (repeat (if (eq? i 18) (return)) (str::cat s s) (setq i (1+ i))))']
if kind == 'fifo':
    fifo = tmp + '/fifo'
    os.mkfifo(fifo)
    script = make + ['-e', '(defvar f (make-file-stream "%s" "w"))' % fifo,
                     '-e', "(io::puts' f s)", '-e', "(io::puts' f \"next\")"]
    qo_out = subprocess.DEVNULL
elif kind.endswith('socket'):
    qo_out, ours = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    if kind == 'small-socket':
        qo_out.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
    script = make + ['-e', '(princ s)', '-e', "(print 'next)"]
else:
    ours, qo_out = os.openpty()
    tty.setraw(qo_out)
    script = make + ['-e', '(princ s)', '-e', "(print 'next)"]
qo_run = subprocess.Popen(['env', '--default-signal=INT,TERM', qo] + script, stdout=qo_out,
                          restore_signals=True)
if kind == 'fifo':
    source = os.open(fifo, os.O_RDONLY)
elif kind.endswith('socket'):
    qo_out.close()
    source = ours.fileno()
else:
    os.close(qo_out)
    source = ours
got = bytearray()
began = threading.Event()
def read():
    while True:
        try:
            block = os.read(source, 4096)
        except OSError:  # the terminal's other side closed
            break
        if not block:
            break
        got.extend(block)
        began.set()
        time.sleep(0.1)
reader = threading.Thread(target=read)
reader.start()
began.wait(limit)
time.sleep(0.5)
qo_run.send_signal(signal.SIGINT)
time.sleep(0.1)
qo_run.send_signal(signal.SIGTERM)
try:
    status = qo_run.wait(limit)
except subprocess.TimeoutExpired:
    qo_run.kill()
    status = qo_run.wait()
reader.join(limit)
by_signal = status in (-signal.SIGINT, -signal.SIGTERM, 130, 143)
whole = bytes(got).replace(b'\r\n', b'\n') == b'x' * size + b'\n'
print('%s: ended by a signal: %s, the long line whole and alone: %s'
      % (kind, 'yes' if by_signal else 'no (%d)' % status, 'yes' if whole else 'no (%d bytes)' % len(got)))
EOF
done
