#!/usr/bin/env python3
"""Whole-process speed of a run against the copy it must at least make.

    python3 bench/whole_process.py [--quick]

Builds nothing: run `cmake --preset bench && cmake --build build/bench`
first. Each case writes the demo BBS into a scratch directory under
/var/tmp, puts a generated packet file where the host would leave it, and
times the whole program (best of 3, the file copied back and synced before
each try) beside the shell's own copy of the same file with a sync:

  analysis    local.net of N packets arriving on LinkNet, as a BBS receives
              them (posts of a few hundred subs, e-mail, SSMs, about 700
              bytes a packet, now and then every part of a file), P% of them
              linked packets for WWIVnet, run as `VORLIX.EXE .1`, against
              `cat local.net >> P.NET; sync P.NET`
  forwarding  S10.NET of the benchmark mix on WWIVnet, linked to LinkNet by
              the demo's LINKNETS.NET, run as `VORLIX.EXE .0 /O`, against
              `cat S10.NET >> P1.NET; sync P1.NET`

and prints the ratio and the program's peak resident memory.

  file parts  local.net on WWIVnet of 10,000 file parts of 1,000 bytes (1,000
              with --quick), as that many transfers of one part each and as
              one transfer of them all, every file finished in the run
              (MAXFILE= raised to let the one large one in), run as
              `VORLIX.EXE .0`: the cost of a part in each, beside the copy of
              the same file with a sync, and how many times a part of the
              many transfers costs one of the single transfer

The cases marked "dirty disk" run beside another program's writes: just
before each timed try (the program's and the copy's alike) a writer puts
1 GiB into a file of the scratch directory, on the same file system, and
leaves it unsynced; the file goes after the try. A run that syncs only its
own files does not wait for it.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
VORLIX = os.path.join(BUILD, "src", "VORLIX.EXE")
DEMO = os.path.join(BUILD, "examples", "vorlix-demo-bbs")
GEN = os.path.join(BUILD, "bench", "vorlix-packet-gen")


def timed(cmd, cwd):
    """Seconds of one run and the peak resident set of the child, in MiB."""
    t0 = time.monotonic()
    child = subprocess.Popen(cmd, cwd=cwd, shell=isinstance(cmd, str),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - t0
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{cmd} ended with {child.returncode}")
    return seconds, usage.ru_maxrss / 1024.0


def fresh_bbs(scratch):
    bbs = os.path.join(scratch, "bbs")
    shutil.rmtree(bbs, ignore_errors=True)
    subprocess.run([DEMO, bbs], check=True, stdout=subprocess.DEVNULL)
    for name in ("LOCAL.NET", "S10.NET"):
        p = os.path.join(bbs, "NET", "WWIVNET", name)
        if os.path.exists(p):
            os.remove(p)
    return bbs


def clear_outputs(bbs):
    for d in ("WWIVNET", "LINKNET"):
        dirpath = os.path.join(bbs, "NET", d)
        for name in os.listdir(dirpath):
            u = name.upper()
            if (u.startswith("P") and u.endswith(".NET")) or u.startswith("LOCAL.") or \
                    u.endswith(".VLH") or u.endswith(".VLX"):
                os.remove(os.path.join(dirpath, name))
    # What the try before left for the next start. VORLIX.JNM names the
    # local.net it gave back: the host reads and removes that one, so a real
    # next run finds other packets under the name and leaves the file alone;
    # a try copies the very same bytes there again, which a run cannot tell
    # from its own marked file, and would sync.
    for name in ("VORLIX.JNL", "VORLIX.JNM"):
        p = os.path.join(bbs, name)
        if os.path.exists(p):
            os.remove(p)


DIRTY_MIB = 1024


def dirty_other_data(path, mib):
    """Writes `mib` MiB to `path` as another program would, and no sync."""
    block = b"\x5a" * (1 << 20)
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(block)


def best_of(n, prepare, run, dirty=None):
    best, peak = 1e9, 0.0
    for _ in range(n):
        prepare()
        subprocess.run(["sync"], check=True)
        if dirty:
            dirty_other_data(dirty, DIRTY_MIB)
        try:
            s, m = run()
        finally:
            if dirty and os.path.exists(dirty):
                os.remove(dirty)
        best, peak = min(best, s), max(peak, m)
    return best, peak


def case(title, master, bbs, input_rel, args, dirty=None):
    ref_dir = os.path.join(os.path.dirname(bbs), "ref")
    os.makedirs(ref_dir, exist_ok=True)
    name = os.path.basename(input_rel)
    target = "P1.NET" if name.upper().startswith("S") else "P.NET"

    def prepare_ref():
        for f in os.listdir(ref_dir):
            os.remove(os.path.join(ref_dir, f))
        shutil.copyfile(master, os.path.join(ref_dir, name))

    def prepare_run():
        clear_outputs(bbs)
        shutil.copyfile(master, os.path.join(bbs, input_rel))

    ref, _ = best_of(3, prepare_ref, lambda: timed(
        f"cat {name} >> {target}; sync {target}", ref_dir), dirty)
    prog, peak = best_of(3, prepare_run, lambda: timed([VORLIX] + args, bbs), dirty)
    if dirty:
        title += f", dirty disk ({DIRTY_MIB} MiB)"
    size = os.path.getsize(master) / (1 << 20)
    print(f"{title:<60} {size:8.1f} MiB  copy {ref:6.2f} s  vorlix {prog:6.2f} s  "
          f"ratio {prog / ref:5.2f}  peak {peak:6.1f} MiB", flush=True)
    return prog


def parts_case(scratch, parts, transfers):
    """Microseconds per part of a run that takes in `parts` file parts as
    `transfers` files, each finished in the run."""
    master = os.path.join(scratch, f"FP{transfers}.NET")  # 8.3: the generator cuts names
    subprocess.run([GEN, "--file-parts", master, str(parts), str(transfers), "1"],
                   check=True, stdout=subprocess.DEVNULL)
    ref_dir = os.path.join(scratch, "ref")
    os.makedirs(ref_dir, exist_ok=True)
    bbs_box = {}

    def prepare_ref():
        for f in os.listdir(ref_dir):
            os.remove(os.path.join(ref_dir, f))
        shutil.copyfile(master, os.path.join(ref_dir, "local.net"))

    def prepare_run():
        # A tree of its own each time: the upload list and FILEPART\ as
        # before the first try.
        bbs = fresh_bbs(scratch)
        with open(os.path.join(bbs, "VORLIX.DAT"), "a") as f:
            f.write("MAXFILE=1048576\n")
        shutil.copyfile(master, os.path.join(bbs, "NET", "WWIVNET", "local.net"))
        bbs_box["bbs"] = bbs

    ref, _ = best_of(3, prepare_ref, lambda: timed(
        "cat local.net >> P.NET; sync P.NET", ref_dir))
    prog, peak = best_of(3, prepare_run, lambda: timed([VORLIX, ".0"], bbs_box["bbs"]))
    uploads = os.path.join(bbs_box["bbs"], "DLOADS", "SYSOP")
    finished = sum(1 for n in os.listdir(uploads) if n.upper().startswith("F"))
    if finished != transfers:
        sys.exit(f"file parts: {finished} of {transfers} files finished")
    size = os.path.getsize(master) / (1 << 20)
    os.remove(master)
    title = f"file parts, {parts} parts as {transfers} transfer(s)"
    print(f"{title:<60} {size:8.1f} MiB  copy {ref:6.2f} s  vorlix {prog:6.2f} s  "
          f"ratio {prog / ref:5.2f}  peak {peak:6.1f} MiB  {prog * 1e6 / parts:7.1f} us/part",
          flush=True)
    return prog * 1e6 / parts


def main():
    quick = "--quick" in sys.argv
    for tool in (VORLIX, DEMO, GEN):
        if not os.path.exists(tool):
            sys.exit(f"{tool} is missing: cmake --preset bench && cmake --build build/bench")
    scratch = tempfile.mkdtemp(prefix="vorlix-bench-", dir="/var/tmp")
    try:
        bbs = fresh_bbs(scratch)
        # Another program's file: beside the BBS, on the same file system.
        dirty = os.path.join(scratch, "other-program.dat")
        local_rel = os.path.join("NET", "LINKNET", "LOCAL.NET")
        times = {}
        for packets, percent in ((100000, 100), (100000, 30), (200000, 100)):
            if quick and packets > 100000:
                continue
            # The generator writes through the program's own file layer, which
            # cuts a name it makes to 8.3.
            master = os.path.join(scratch, f"L{packets // 1000}K{percent}.NET")
            subprocess.run([GEN, "--local-net", master, str(packets), str(percent), "WWIVNET"],
                           check=True, stdout=subprocess.DEVNULL)
            times[(packets, percent)] = case(
                f"analysis, {packets} packets, {percent}% linked", master, bbs, local_rel, [".1"])
            if (packets, percent) == (100000, 100):
                case(f"analysis, {packets} packets, {percent}% linked", master, bbs, local_rel,
                     [".1"], dirty)
            os.remove(master)
        if (200000, 100) in times:
            print(f"200,000 against 100,000 packets: {times[(200000, 100)] / times[(100000, 100)]:.2f}")
        out_rel = os.path.join("NET", "WWIVNET", "S10.NET")
        for mib in ((128,) if quick else (128, 1024)):
            master = os.path.join(scratch, f"S{mib}.NET")
            subprocess.run([GEN, master, str(mib)], check=True, stdout=subprocess.DEVNULL)
            case(f"forwarding, {mib} MiB of the mix", master, bbs, out_rel, [".0", "/O"])
            if mib == 128:
                case(f"forwarding, {mib} MiB of the mix", master, bbs, out_rel, [".0", "/O"],
                     dirty)
            os.remove(master)
        parts = 1000 if quick else 10000
        one = parts_case(scratch, parts, 1)
        many = parts_case(scratch, parts, parts)
        print(f"{parts:,} transfers against one of {parts:,} parts, per part: {many / one:.2f}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
