#!/usr/bin/env python3
"""Times vorsel.exe against the floor program under Wine, and the Office probe over a real
Wine registry. Prints "figure NAME VALUE" lines at the end; fails only when it cannot measure.

usage: wine-bench.py EXE FLOOR PLUGINS PROBE_BENCH [PAIRS]

Both programs run in one win64 prefix (a 32-bit program on 64-bit Windows, the common case)
with one persistent wineserver, from a folder holding the test plug-ins, on a machine with
no Office or profile keys: each unregisters both plug-ins and deletes nothing. After a
warm-up, the two alternate in pairs (AB, BA, AB, ...); each pair gives a wall-time ratio and a
CPU-time ratio (user + system of the program's own process, where start-up cost shows; the
regsvr32 children are the same for both and are not counted)."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def emulated():
    """Whether this host runs 32-bit x86 code through an emulator (binfmt_misc) or natively."""
    script = os.path.join(os.path.dirname(os.path.realpath(__file__)), "enable-i386.sh")
    report = subprocess.run([script, "--report"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    if report.returncode != 0:
        sys.exit("this host runs no 32-bit x86 program: run scripts/enable-i386.sh")
    return report.stdout.strip() == "emulated"


def run_wine(env, log, *args):
    with open(log, "ab") as out:
        return subprocess.run(["wine", *args], env=env, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=out).returncode


def timed(env, program, log):
    """Starts one Wine process and waits for it: wall seconds, CPU seconds, exit status."""
    out = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    null = os.open(os.devnull, os.O_RDONLY)
    try:
        start = time.perf_counter()
        pid = os.posix_spawnp("wine", ["wine", program], env,
                              file_actions=[(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, out, 1),
                                            (os.POSIX_SPAWN_DUP2, out, 2)])
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    finally:
        os.close(out)
        os.close(null)
    return wall, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def summary(values):
    return statistics.median(values), min(values), max(values)


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    exe, floor, plugins, probe_bench = (os.path.realpath(p) for p in sys.argv[1:5])
    pairs = int(sys.argv[5]) if len(sys.argv) > 5 else 20
    is_emulated = emulated()
    mode = "emulated (through binfmt_misc)" if is_emulated else "native"

    work = tempfile.mkdtemp(prefix="vorsel-bench.")
    env = dict(os.environ, WINEPREFIX=os.path.join(work, "prefix"), WINEARCH="win64", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    log = os.path.join(work, "wine.log")
    try:
        os.makedirs(env["WINEPREFIX"])
        # Started apart from any pipe; it stays up for every run below.
        with open(log, "ab") as out:
            subprocess.run(["wineserver", "-p"], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                           check=True)
        if run_wine(env, log, "wineboot", "-i") != 0:
            sys.exit("the prefix did not boot")
        folder = os.path.join(env["WINEPREFIX"], "drive_c", "bench")
        shutil.copytree(plugins, folder)
        shutil.copy(exe, os.path.join(folder, "vorsel.exe"))
        shutil.copy(floor, os.path.join(folder, "floor.exe"))
        # Wine gives a program the Unix current directory as its own.
        os.chdir(folder)

        programs = ("vorsel.exe", "floor.exe")
        for _ in range(3):
            for program in programs:
                timed(env, program, log)
        walls = {p: [] for p in programs}
        cpus = {p: [] for p in programs}
        for pair in range(pairs):
            for program in programs if pair % 2 == 0 else reversed(programs):
                wall, cpu, code = timed(env, program, log)
                if code != 0:
                    sys.exit(f"{program} exited with {code}")
                walls[program].append(wall)
                cpus[program].append(cpu)
        wall_ratios = [a / b for a, b in zip(walls["vorsel.exe"], walls["floor.exe"])]
        cpu_ratios = [a / b for a, b in zip(cpus["vorsel.exe"], cpus["floor.exe"])]

        os.chdir(work)
        probe_log = os.path.join(work, "probe.txt")
        if run_wine(env, probe_log, probe_bench) != 0:
            sys.exit("the probe benchmark failed:\n" + open(probe_log, errors="replace").read())
        probe = [line.rstrip() for line in open(probe_log, errors="replace") if "subkeys:" in line]
    finally:
        os.chdir("/")
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)

    print(f"Wine, win64 prefix, 32-bit x86 code {mode}; {pairs} alternating pairs after a warm-up")
    for program in programs:
        wall, cpu = statistics.median(walls[program]), statistics.median(cpus[program])
        print(f"  {program:11} median wall {wall * 1000:7.1f} ms, median CPU {cpu * 1000:7.1f} ms")
    for name, ratios in (("wall", wall_ratios), ("CPU", cpu_ratios)):
        print("  vorsel.exe / floor.exe, %-4s median %.3f (min %.3f, max %.3f)" % ((name,) + summary(ratios)))
    for line in probe:
        print("  " + line)

    print("figures:")
    print(f"figure wine_host_32bit {'emulated' if is_emulated else 'native'}")
    for name, ratios in (("wine_time_ratio", wall_ratios), ("wine_cpu_ratio", cpu_ratios)):
        median, low, high = summary(ratios)
        print(f"figure {name} {median:.3f}")
        print(f"figure {name}_min {low:.3f}")
        print(f"figure {name}_max {high:.3f}")
    for line in probe:
        words = line.split()
        subkeys = words[words.index("subkeys:") - 1]
        print(f"figure wine_probe_us_per_subkey_{subkeys} {words[-4]}")
        print(f"figure wine_probe_us_per_call_{subkeys} {words[words.index('us') - 1]}")


if __name__ == "__main__":
    main()
