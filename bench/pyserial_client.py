#!/usr/bin/python3
# The registration as a user would script it with pyserial: write each frame, wait up to a
# second for the module's 06h, next frame. bench_window runs it beside keyreg on the same
# frames. Arguments: port, baud rate, a file of frames (one hex line each), the output file,
# which gets the milliseconds from the first write to the last acknowledgement.
import sys
import time

import serial

port, baud, frames_path, out_path = sys.argv[1:5]
frames = [bytes.fromhex(line) for line in open(frames_path) if line.strip()]
link = serial.Serial(port, int(baud), timeout=1)
link.reset_input_buffer()
start = time.monotonic()
for frame in frames:
    link.write(frame)
    while True:
        got = link.read(link.in_waiting or 1)
        if not got:
            sys.exit("no acknowledgement")
        if b"\x06" in got:
            break
elapsed = (time.monotonic() - start) * 1000
link.close()
with open(out_path, "w") as out:
    out.write("%.3f\n" % elapsed)
