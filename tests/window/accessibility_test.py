#!/usr/bin/python3
"""The program's accessibility tree as a screen reader reads it (AT-SPI
through pyatspi): the top-level window is a dialog with the caption, the
check boxes carry their texts and their states, OK is the default button,
the note "* Need Adnimistrator" describes "Enable Quorvex" and labels nothing.

    dbus-run-session -- /usr/bin/python3 accessibility_test.py PROGRAM

Runs the program under an Xvfb of its own, on two temporary prefixes: one
empty, one where the machine-wide add-in is on and animations are off.

    /usr/bin/python3 accessibility_test.py --message-box PROGRAM

OK on a prefix whose files the user may not write: the warning that comes
is an alert whose first line is its bold primary text and the rest its
secondary text, both in the dialog's font. Run by root, it runs itself again
as an ordinary user (root may write any file), on a session bus of its own.

Fails (exit 1) when there is no session bus or no registry of accessible
applications: the test is meant to run, never to be skipped.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

try:
    import pyatspi
except ImportError as error:
    sys.exit("FAIL: pyatspi is not importable (python3-pyatspi): %s" % error)

USER_REG = """WINE REGISTRY Version 2
;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000

[Software\\\\Microsoft\\\\Office\\\\15.0\\\\Common\\\\Graphics] 1700000000
"DisableAnimations"=dword:00000001
"""
SYSTEM_REG = """WINE REGISTRY Version 2
;; All keys relative to REGISTRY\\\\Machine

[Software\\\\Wow6432Node\\\\Microsoft\\\\Office\\\\Excel\\\\Addins\\\\MarbrookOfficePlugIn.DravoAddIn] 1700000000
"LoadBehavior"=dword:00000003
"""

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def start_xvfb(work):
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    if not number.strip():
        server.kill()
        sys.exit("FAIL: Xvfb did not start")
    return server, ":" + number.decode().strip()


def find_dialog(pid, seconds=20):
    """The application's top-level window, once the application has
    registered with the accessibility registry."""
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is None or app.get_process_id() != pid:
                    continue
                for window in app:
                    if window is not None and window.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME):
                        return window
            except Exception:
                continue  # an application going away meanwhile
        time.sleep(0.1)
    return None


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


NOTE = "* Need Adnimistrator"


def targets(node, relation):
    """The names of the targets of node's relations of a type."""
    names = []
    for entry in node.getRelationSet():
        if entry.getRelationType() == relation:
            names += [entry.getTarget(i).name for i in range(entry.getNTargets())]
    return names


def check_note(nodes, boxes, buttons):
    """The note describes "Enable Quorvex" and labels nothing: OK's only
    label is its own text."""
    notes = [n for n in nodes if n.getRole() == pyatspi.ROLE_LABEL and n.name == NOTE]
    check(len(notes) == 1, "the note %r is in the tree" % NOTE)
    if notes:
        check(targets(notes[0], pyatspi.RELATION_LABEL_FOR) == [],
              "the note labels nothing: %s" % targets(notes[0], pyatspi.RELATION_LABEL_FOR))
        check(targets(notes[0], pyatspi.RELATION_DESCRIPTION_FOR) == ["Enable Quorvex"],
              "the note describes 'Enable Quorvex': %s" % targets(notes[0], pyatspi.RELATION_DESCRIPTION_FOR))
    box = boxes.get("Enable Quorvex")
    if box is not None:
        check(targets(box, pyatspi.RELATION_DESCRIBED_BY) == [NOTE],
              "'Enable Quorvex' is described by the note: %s" % targets(box, pyatspi.RELATION_DESCRIBED_BY))
        check(box.description == NOTE, "its description is the note: %r" % box.description)
    for name, button in buttons.items():
        check(targets(button, pyatspi.RELATION_LABELLED_BY) == [],
              "%r has no label but its own: %s" % (name, targets(button, pyatspi.RELATION_LABELLED_BY)))
        check(button.description == "", "%r has no description: %r" % (name, button.description))


def start(program, display, prefix):
    """The program on the prefix and the display, in English, with none of
    the test seams; the process and its environment."""
    env = dict(os.environ, DISPLAY=display, WINEPREFIX=prefix, LANG="C.UTF-8")
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "QUORVEX_AFX_STATE_FILE", "NO_AT_BRIDGE"):
        env.pop(name, None)
    return subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL), env


def registered_dialog(process):
    """The program's top-level window, checked to be there; None when not."""
    dialog = find_dialog(process.pid)
    check(dialog is not None, "the application registered a top-level window")
    return dialog


def run(program, display, prefix, expected, note_shown):
    process, _ = start(program, display, prefix)
    try:
        dialog = registered_dialog(process)
        if dialog is None:
            return
        check(dialog.getRole() == pyatspi.ROLE_DIALOG, "the top-level window is a dialog (role: %s)" % dialog.getRoleName())
        check(dialog.name == "Quorvex Microsoft Office Setting", "its name is the caption: %r" % dialog.name)
        nodes = list(descendants(dialog))
        boxes = {n.name: n for n in nodes if n.getRole() == pyatspi.ROLE_CHECK_BOX}
        buttons = {n.name: n for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON}
        check(sorted(boxes) == sorted(expected), "the check boxes by name: %s" % sorted(boxes))
        for name, (checked, enabled) in expected.items():
            if name not in boxes:
                continue
            states = boxes[name].getState()
            check(states.contains(pyatspi.STATE_CHECKED) == checked, "%r checked: %s" % (name, checked))
            check(states.contains(pyatspi.STATE_SENSITIVE) == enabled, "%r enabled: %s" % (name, enabled))
        check(sorted(buttons) == ["Cancel", "OK"], "the buttons: %s" % sorted(buttons))
        if note_shown:
            check_note(nodes, boxes, buttons)
        if "OK" in buttons and "Cancel" in buttons:
            check(buttons["OK"].getState().contains(pyatspi.STATE_IS_DEFAULT), "OK is the default button")
            check(not buttons["Cancel"].getState().contains(pyatspi.STATE_IS_DEFAULT), "Cancel is not")
    finally:
        process.kill()
        process.wait()


def text_of(node):
    """A label's text, its first run's attributes and its default ones."""
    text = node.queryText()
    run = dict(a.split(":", 1) for a in text.getAttributes(0)[0].split(";") if ":" in a)
    default = dict(a.split(":", 1) for a in text.getDefaultAttributes().split(";") if ":" in a)
    return text.getText(0, -1), run, default


def find_alert(pid, seconds=20):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is None or app.get_process_id() != pid:
                    continue
                for window in app:
                    if window is not None and window.getRole() == pyatspi.ROLE_ALERT:
                        return window
            except Exception:
                continue
        time.sleep(0.1)
    return None


def check_message_box(program, display):
    """OK with "Enable Quorvex" ticked on a prefix the user may not write."""
    work = tempfile.mkdtemp(prefix="quorvex-atspi-box-")
    prefix = os.path.join(work, "prefix")
    os.mkdir(prefix)
    # Hives with no settings: their first three lines.
    for name, text in (("user.reg", "\n".join(USER_REG.split("\n")[:3])),
                       ("system.reg", "\n".join(SYSTEM_REG.split("\n")[:3]))):
        with open(os.path.join(prefix, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(prefix, name), 0o444)
    os.chmod(prefix, 0o555)
    process, env = start(program, display, prefix)
    try:
        dialog = registered_dialog(process)
        if dialog is None:
            return
        note = [n for n in descendants(dialog) if n.getRole() == pyatspi.ROLE_LABEL and n.name == NOTE]
        check(len(note) == 1, "the note is in the tree")
        subprocess.run(["xdotool", "key", "--delay", "100", "Tab", "space", "Return"], env=env, check=True)
        alert = find_alert(process.pid)
        check(alert is not None, "OK brought an alert")
        if alert is None or not note:
            return
        labels = [n for n in descendants(alert) if n.getRole() == pyatspi.ROLE_LABEL]
        check(len(labels) == 2, "a primary and a secondary text: %s" % [n.name for n in labels])
        if len(labels) != 2:
            return
        _, _, font = text_of(note[0])
        primary, primary_run, primary_font = text_of(labels[0])
        secondary, secondary_run, secondary_font = text_of(labels[1])
        check(primary == "Your settings could not be saved.", "the first line is the primary text: %r" % primary)
        check(primary_run.get("weight") == "700", "the primary text is bold: %s" % primary_run.get("weight"))
        check(secondary.startswith('"Disable animation of whole Microsoft Office" was not saved.\n'),
              "the rest is the secondary text: %r" % secondary[:80])
        check(secondary_run.get("weight", "400") == "400", "the secondary text is not bold")
        for what, attributes in (("primary", primary_font), ("secondary", secondary_font)):
            for key in ("family-name", "size"):
                check(attributes.get(key) == font.get(key),
                      "the %s text's %s is the dialog's: %s, %s" % (what, key, attributes.get(key), font.get(key)))
    finally:
        process.kill()
        process.wait()
        os.chmod(prefix, 0o755)
        shutil.rmtree(work, ignore_errors=True)


ORDINARY_USER = 65534


def as_ordinary_user(program):
    """Runs this script with --message-box again as the ordinary user, from
    copies in a folder of that user's (the build's may be out of reach), on
    a session bus of its own."""
    work = tempfile.mkdtemp(prefix="quorvex-atspi-user-")
    try:
        for source in (program, os.path.abspath(__file__)):
            shutil.copy(source, work)
        for path in [work] + [os.path.join(work, f) for f in os.listdir(work)]:
            os.chown(path, ORDINARY_USER, ORDINARY_USER)
        env = dict(os.environ, HOME=work, TMPDIR=work)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("XDG_RUNTIME_DIR", None)
        result = subprocess.run(["setpriv", "--reuid=%d" % ORDINARY_USER, "--regid=%d" % ORDINARY_USER,
                                 "--clear-groups", "dbus-run-session", "--", sys.executable,
                                 os.path.join(work, os.path.basename(__file__)), "--message-box",
                                 os.path.join(work, os.path.basename(program))], env=env, cwd=work)
        sys.exit(result.returncode)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    message_box = len(sys.argv) == 3 and sys.argv[1] == "--message-box"
    if len(sys.argv) != 2 and not message_box:
        sys.exit(__doc__)
    program = os.path.abspath(sys.argv[-1])
    if message_box and os.geteuid() == 0:
        as_ordinary_user(program)
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        sys.exit("FAIL: no session bus (run under dbus-run-session)")
    work = tempfile.mkdtemp(prefix="quorvex-atspi-")
    server, display = start_xvfb(work)
    try:
        if message_box:
            check_message_box(program, display)
        else:
            both_prefixes(program, work, display)
    finally:
        server.kill()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit("FAIL: %d check(s) failed" % len(failures))
    print("PASS")


def both_prefixes(program, work, display):
    """An empty prefix, then one where the add-in is on and animations off."""
    empty = os.path.join(work, "empty")
    os.mkdir(empty)
    run(program, display, empty, {"Disable animation of whole Microsoft Office": (False, True),
                                  "Enable Quorvex": (False, True)}, note_shown=True)
    seeded = os.path.join(work, "seeded")
    os.mkdir(seeded)
    with open(os.path.join(seeded, "user.reg"), "w") as f:
        f.write(USER_REG)
    with open(os.path.join(seeded, "system.reg"), "w") as f:
        f.write(SYSTEM_REG)
    run(program, display, seeded, {"Disable animation of whole Microsoft Office": (True, True),
                                   "Enable Quorvex": (True, False)}, note_shown=False)


if __name__ == "__main__":
    main()
