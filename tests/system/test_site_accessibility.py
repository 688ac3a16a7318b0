"""Every page of the configuration site in Chromium at a desktop width and as a 400 px
phone: a screenshot of each for a person to look at, and an axe-core audit run in the page
that finds nothing serious or critical."""

import os

import pytest

from browser import drive, screenshot_dir
from test_cfg_site import site  # noqa: F401  (the service in front of the demo controllers)

PAGES = [
    # (path, screenshot name, status)
    ("/", "frameset", 200),
    ("/title.htm", "title", 200),
    ("/cfgitem.htm", "menu", 200),
    ("/ctrllist.htm", "controllers", 200),
    ("/GenCfg.htm", "general", 200),
    ("/MailCfg.htm", "mail", 200),
    ("/SnmpCfg.htm", "snmp", 200),
    ("/rescandevice.htm", "rescan", 200),
    ("/collectsupportdata.htm", "support-data", 200),
    ("/no-such-page.htm", "not-found", 404),
]

DEVICES = [
    # (name, device); the phone lays a page out 980 px wide unless it asks for the device's width
    ("1280", {"width": 1280, "height": 800, "mobile": False}),
    ("400", {"width": 400, "height": 800, "mobile": True}),
]

# Drawn wider than any screen on purpose: the banner, shown only in a frame that does not scroll.
WIDE_BY_DESIGN = {"title"}

SERIOUS = ("serious", "critical")


def audit_steps(base, shots, device):
    steps = [{"device": device}]
    for path, name, _ in PAGES:
        steps += [
            {"goto": base + path},
            {"eval": "[window.innerWidth, document.documentElement.scrollWidth]"},
            {"screenshot": os.path.join(shots, f"access-{name}-{device['width']}.png")},
            {"axe": None},
        ]
    return steps


@pytest.mark.browser
@pytest.mark.parametrize("device_name,device", DEVICES, ids=[name for name, _ in DEVICES])
def test_pages_audit_clean_and_fit_the_screen(site, device_name, device):  # noqa: F811
    port, _ = site
    shots = screenshot_dir()
    results = drive(audit_steps(f"http://127.0.0.1:{port}", shots, device), timeout=300)[1:]
    problems = []
    for index, (path, name, status) in enumerate(PAGES):
        answer, (width, drawn), _, violations = results[index * 4:index * 4 + 4]
        if answer != status:
            problems.append(f"{path}: HTTP {answer}, expected {status}")
        # The viewport tag is what makes a phone lay the page out at its own width.
        if name not in WIDE_BY_DESIGN:
            if width != device["width"]:
                problems.append(f"{path}: laid out {width} px wide on a {device['width']} px screen")
            if drawn > width:
                problems.append(f"{path}: {drawn} px of content on a {width} px screen")
        for violation in violations:
            if violation["impact"] in SERIOUS:
                problems.append(f"{path}: {violation['impact']} {violation['id']} ({violation['help']}) at "
                                + ", ".join(violation["targets"][:5]))
        assert os.path.getsize(os.path.join(shots, f"access-{name}-{device['width']}.png")) > 0
    assert not problems, f"at {device_name} px:\n" + "\n".join(problems)


@pytest.mark.browser
def test_message_page_audit_clean(site):  # noqa: F811
    """The answer to a form post, here one that was not confirmed."""
    port, _ = site
    shot = os.path.join(screenshot_dir(), "access-message-400.png")
    results = drive([
        {"device": DEVICES[1][1]},
        {"goto": f"http://127.0.0.1:{port}/rescandevice.htm"},
        {"submit": "[name=B1]"},
        {"text": "body"},
        {"screenshot": shot},
        {"axe": None},
    ])
    assert "You Did Not Confirm The Operation, Action Aborted" in results[3]
    serious = [f"{v['impact']} {v['id']} at {v['targets'][:5]}" for v in results[5] if v["impact"] in SERIOUS]
    assert not serious, serious
