#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The shipped window as assistive technology sees it, read from outside over AT-SPI.

Starts the demo program (the real window against the simulated display, in a quiet room so
that the readout shows its dashes) on a private Xvfb, inside a private D-Bus session with the
accessibility bus, and checks the role, name and value of every control of the window.

    tst_program_atspi.py PROGRAM [ARGUMENT...]

Exits 77 (skipped) when Xvfb, xprop, D-Bus, the AT-SPI bus launcher or the Atspi bindings of
python3-gi are missing (Debian: xvfb x11-utils dbus dbus-x11 at-spi2-core gir1.2-atspi-2.0
python3-gi).
"""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
START_TIMEOUT_S = 30
CHECK_TIMEOUT_S = 30
POLL_S = 0.1
STAGE_ENV = "LX40_ATSPI_STAGE"
LAUNCHER_PLACES = ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher")

# What the window shows once connected to the simulated display with its default table: the
# readout in the quiet room, the settings loaded into the controls (limiter off, so its two
# spin boxes and their labels are disabled), and the debug panel of "-debug".
# Each entry: role, name (a string, or a compiled pattern), value range (current, minimum,
# maximum; current None for any value in the range), states that must be set, states that
# must not be.
ANY = None
EXPECTED = [
    ("frame", "LUMORA LX-40 configuration", None, (), ()),
    ("label", "--", None, (), ()),
    ("label", "dB(A)", None, (), ()),
    ("progress bar", "", (ANY, 0, 37), (), ()),
    ("slider", "Numbers", (80, 0, 99), ("enabled",), ()),
    ("slider", "VU meter", (60, 0, 99), ("enabled",), ()),
    ("label", "Numbers", None, (), ()),
    ("label", "VU meter", None, (), ()),
    ("check box", "Auto ambient light correction", None, ("enabled", "checked"), ()),
    ("slider", "VU meter response time", (14, 0, 19), ("enabled",), ()),
    ("label", "Slow", None, (), ()),
    ("label", "Fast", None, (), ()),
    ("radio button", "Ansi A weighted", None, ("enabled", "checked"), ()),
    ("radio button", "Ansi B weighted", None, ("enabled",), ("checked",)),
    ("radio button", "Ansi C weighted", None, ("enabled",), ("checked",)),
    ("label", "-12dB", None, (), ()),
    ("slider", "Microphone correction", (2, -12, 12), ("enabled",), ()),
    ("label", "+12dB", None, (), ()),
    ("spin button", "Microphone correction", (2, -12, 12), ("enabled",), ()),
    ("label", "+60dB", None, (), ()),
    ("slider", "Digital readout Green/Red threshold", (100, 60, 120), ("enabled",), ()),
    ("label", "+120dB", None, (), ()),
    ("spin button", "Digital readout Green/Red threshold", (100, 60, 120), ("enabled",), ()),
    ("check box", "Limiter function", None, ("enabled",), ("checked",)),
    ("label", "Sanction delay time", None, (), ("enabled",)),
    ("spin button", "Sanction delay time", (15, 10, 30), (), ("enabled",)),
    ("label", "Seconds", None, (), ("enabled",)),
    ("label", "Sanction reset time", None, (), ("enabled",)),
    ("spin button", "Sanction reset time", (30, 10, 60), (), ("enabled",)),
    ("label", "Seconds", None, (), ("enabled",)),
    ("push button", "Lamp test", None, ("enabled",), ()),
    ("check box", "Show SPL reduction on VU bar", None, ("enabled", "checked"), ()),
    ("label", re.compile(r"\d+ Lumora mic!"), None, (), ()),
    ("label", re.compile(r"-?\d+"), None, (), ()),
    ("label", "USA__DUMMY", None, (), ()),
    ("label", "0", None, (), ()),
    ("push button", "set to AA", None, ("enabled",), ()),
    ("label", re.compile(r"\d+ Lumora mic!"), None, (), ()),
    ("label", re.compile(r"-?\d+"), None, (), ()),
    ("status bar", "Connected to LX-40. [sw-version 2.3]", None, (), ()),
]

# Roles of objects that only hold others (frames, group boxes, the status bar's size grip).
CONTAINER_ROLES = {"filler", "frame", "panel", "unknown"}


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def fail(reason):
    print(f"FAIL: {reason}")
    sys.exit(1)


def wait_for(what, predicate, timeout_s):
    """Polls predicate until it gives a true value, which is returned; fails after timeout_s."""
    deadline = time.monotonic() + timeout_s
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > deadline:
            fail(f"timed out waiting for {what}")
        time.sleep(POLL_S)


# ---- stage 1: a private X server, then stage 2 inside a private D-Bus session ----


def run_outside(program_arguments):
    xvfb = shutil.which("Xvfb")
    dbus_run_session = shutil.which("dbus-run-session")
    launcher = next((p for p in LAUNCHER_PLACES if os.access(p, os.X_OK)), None)
    missing = [name for name, found in (("Xvfb", xvfb), ("dbus-run-session", dbus_run_session),
                                        ("at-spi-bus-launcher", launcher),
                                        ("xprop", shutil.which("xprop"))) if not found]
    if missing:
        skip("missing " + ", ".join(missing))
    try:
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi  # noqa: F401
    except (ImportError, ValueError) as error:
        skip(f"no Atspi bindings for {sys.executable}: {error}")

    with tempfile.TemporaryDirectory(prefix="lx40-atspi-") as private:
        environment = dict(os.environ)
        for name in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
            path = os.path.join(private, name.lower())
            os.mkdir(path, 0o700)
            environment[name] = path
        for name in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "WAYLAND_DISPLAY"):
            environment.pop(name, None)

        # -displayfd picks a free display and writes its number once the server is ready;
        # -noreset keeps the root window's AT_SPI_BUS property when the launcher disconnects.
        # Orphans of the session come to this process, which reaps them at the end.
        set_child_subreaper()
        read_end, write_end = os.pipe()
        server = subprocess.Popen([xvfb, "-displayfd", str(write_end), "-noreset", "-nolisten",
                                   "tcp", "-screen", "0", "1280x1024x24"],
                                  pass_fds=(write_end,), stdout=subprocess.DEVNULL)
        os.close(write_end)
        stage = None
        try:
            with os.fdopen(read_end) as numbers:
                number = numbers.readline().strip()
            if not number:
                fail("Xvfb gave no display number")
            environment["DISPLAY"] = ":" + number
            environment[STAGE_ENV] = launcher
            # Its own process group, so that everything the session starts goes with it.
            stage = subprocess.Popen([dbus_run_session, "--", sys.executable, __file__]
                                     + program_arguments, env=environment,
                                     start_new_session=True)
            status = stage.wait(timeout=START_TIMEOUT_S + CHECK_TIMEOUT_S + 20)
        except subprocess.TimeoutExpired:
            status = 1
            print("FAIL: the check did not finish")
        finally:
            if stage is not None:
                try:
                    os.killpg(stage.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                stage.wait()
            server.terminate()
            server.wait()
            reap_what_is_left()
        return status


def set_child_subreaper():
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def reap_what_is_left():
    """Ends and reaps every process still below this one: the session's own daemons."""
    deadline = time.monotonic() + START_TIMEOUT_S
    while time.monotonic() < deadline:
        left = []
        for task in os.listdir("/proc/self/task"):
            try:
                with open(f"/proc/self/task/{task}/children") as children:
                    left += [int(pid) for pid in children.read().split()]
            except OSError:
                pass
        if not left:
            return
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass


# ---- stage 2: inside the D-Bus session ----


def states_of(accessible, Atspi):
    names = {"enabled": Atspi.StateType.ENABLED, "checked": Atspi.StateType.CHECKED}
    state_set = accessible.get_state_set()
    return {name for name, state in names.items() if state_set.contains(state)}


def describe(accessible, Atspi):
    """(role, name, value range, states) of one object."""
    value = None
    if "Value" in accessible.get_interfaces():
        value = (accessible.get_current_value(), accessible.get_minimum_value(),
                 accessible.get_maximum_value())
    return (accessible.get_role_name(), accessible.get_name(), value,
            states_of(accessible, Atspi))


def everything(window, Atspi):
    """The window and every object below it, in tree order."""
    found = [describe(window, Atspi)]

    def walk(accessible):
        for index in range(accessible.get_child_count()):
            child = accessible.get_child_at_index(index)
            if child is not None:
                found.append(describe(child, Atspi))
                walk(child)

    walk(window)
    return found


def controls(found):
    """The window and the objects that are not mere containers."""
    return found[:1] + [entry for entry in found[1:]
                        if entry[0] not in CONTAINER_ROLES or entry[2] is not None]


def matches(expected, actual):
    role, name, value, must, must_not = expected
    actual_role, actual_name, actual_value, actual_states = actual
    if role != actual_role:
        return False
    if isinstance(name, str) and name != actual_name:
        return False
    if not isinstance(name, str) and not name.fullmatch(actual_name or ""):
        return False
    if (value is None) != (actual_value is None):
        return False
    if value is not None:
        current, low, high = value
        if (low, high) != actual_value[1:]:
            return False
        if current is not None and current != actual_value[0]:
            return False
        if current is None and not low <= actual_value[0] <= high:
            return False
    return set(must) <= actual_states and not set(must_not) & actual_states


def differences(found):
    """What keeps the window from looking as expected, or an empty list."""
    problems = []
    for index, expected in enumerate(EXPECTED):
        actual = found[index] if index < len(found) else None
        if actual is None or not matches(expected, actual):
            problems.append(f"#{index}: expected {expected[:3]} with {expected[3]}, "
                            f"not {expected[4]}; got {actual}")
    for index in range(len(EXPECTED), len(found)):
        problems.append(f"#{index}: unexpected {found[index]}")
    return problems


def run_inside(launcher, program_arguments):
    # The launcher starts the accessibility bus and publishes its address on the root window.
    bus = subprocess.Popen([launcher, "--launch-immediately", "--a11y=1"])

    def bus_published():
        query = subprocess.run(["xprop", "-root", "AT_SPI_BUS"], capture_output=True, text=True)
        return "unix:" in query.stdout

    try:
        wait_for("the accessibility bus", bus_published, START_TIMEOUT_S)

        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi

        environment = dict(os.environ)
        environment.pop(STAGE_ENV)
        environment["QT_QPA_PLATFORM"] = "xcb"
        # Qt asks the session whether assistive technology is on; this answers it at once.
        environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        program = subprocess.Popen(program_arguments, env=environment)
        try:
            return check(program, Atspi)
        finally:
            program.terminate()
            program.wait()
    finally:
        bus.terminate()
        bus.wait()


def check(program, Atspi):
    def application():
        if program.poll() is not None:
            fail(f"the program ended with status {program.returncode}")
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            candidate = desktop.get_child_at_index(index)
            if candidate is not None and candidate.get_process_id() == program.pid:
                return candidate
        return None

    app = wait_for("the program on the accessibility bus", application, START_TIMEOUT_S)
    # Every read goes to the program: nothing cached may hide a change.
    app.set_cache_mask(Atspi.Cache.NONE)
    window = wait_for("the window", lambda: app.get_child_count() > 0
                      and app.get_child_at_index(0), START_TIMEOUT_S)

    # Connected, settings loaded, first level and readings shown: then nothing that is checked
    # changes any more, so the last look decides.
    found = []
    deadline = time.monotonic() + CHECK_TIMEOUT_S
    while time.monotonic() < deadline:
        found = everything(window, Atspi)
        if not differences(controls(found)):
            break
        time.sleep(POLL_S)
    problems = differences(controls(found))
    # The fault this guards against most: widgets published as fillers without role or value,
    # under the name of their group box or buddy.
    problems += [f"bare filler {entry}" for entry in found if entry[0] == "filler" and entry[1]]
    if problems:
        fail("the window as assistive technology sees it:\n  " + "\n  ".join(problems))
    print(f"PASS: {len(controls(found))} controls of {len(found)} objects with their roles, "
          "names and values")
    return 0


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    launcher = os.environ.get(STAGE_ENV)
    if launcher:
        return run_inside(launcher, sys.argv[1:])
    return run_outside(sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
