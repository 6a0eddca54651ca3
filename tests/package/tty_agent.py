#!/usr/bin/env python3
# A text polkit agent with someone at its terminal: runs COMMAND (pkttyagent, or a command that starts
# it) on a terminal of its own and answers each of its password prompts with PASSWORD once the terminal
# has stopped echoing, as a person would type it. The argument NOTIFY_FD in COMMAND becomes the number
# of a descriptor the agent writes to or closes once it is registered (pkttyagent --notify-fd); READY
# is created then. What the agent prints goes to standard output.
# usage: tty_agent.py READY PASSWORD COMMAND...
import os
import pty
import select
import sys
import termios
import time

ready, password, command = sys.argv[1], sys.argv[2].encode(), sys.argv[3:]
notify_read, notify_write = os.pipe()
os.set_inheritable(notify_write, True)
command = [str(notify_write) if a == "NOTIFY_FD" else a for a in command]
pid, fd = pty.fork()
if pid == 0:
    os.close(notify_read)
    os.execvp(command[0], command)
os.close(notify_write)

watched = [fd, notify_read]
seen = b""
while fd in watched:
    readable, _, _ = select.select(watched, [], [])
    if notify_read in readable:
        os.read(notify_read, 64)
        watched.remove(notify_read)
        os.close(notify_read)
        open(ready, "w").close()
    if fd not in readable:
        continue
    try:
        data = os.read(fd, 4096)
    except OSError:
        data = b""
    if not data:
        break
    sys.stdout.buffer.write(data)
    sys.stdout.flush()
    seen = (seen + data)[-200:]
    if seen.rstrip().endswith(b"Password:"):
        seen = b""
        # Typed once the agent has turned echo off (it drops what came before).
        for _ in range(100):
            if not termios.tcgetattr(fd)[3] & termios.ECHO:
                break
            time.sleep(0.05)
        time.sleep(0.1)
        os.write(fd, password + b"\n")
os.waitpid(pid, 0)
