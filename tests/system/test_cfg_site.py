"""The configuration site in a real browser: the frameset with the tree menu and the
controller list, the three settings forms and the confirmation forms, against the service
in front of the demo simulator."""

import os

import pytest

import httpclient
from browser import distinct_colours, drive, screenshot_dir
from conftest import ROOT, free_tcp_port, read_file, wait_until, write_config
from simulator import Simulator


@pytest.fixture
def site(installation):
    """The service with the demo's two controllers; yields (configuration port, installation)."""
    port = free_tcp_port()
    write_config(installation.program_dir,
                 f"[GENERAL]\nHTTPPort={port}\nSNMPPort={free_tcp_port()}\nBindingIp=0.0.0.0\n"
                 "ShowCtrlsOnTreeView=YES\nScanPci=YES\nEventLog=eventlog\n"
                 "[MAIL]\nSender=<script>alert(1)</script>\nEvtLevel=7\nNotifyForNoEvent2=YES\n"
                 "[SNMP]\nTrapIp1=10.0.5\nTrapPort1=1162\n")
    manager = installation.manager()
    simulator = Simulator(manager.env).start((0, 1))
    manager.start()
    assert manager.wait_for_status("running", 60), installation.errorlog()
    assert httpclient.wait_for_port(port + 2)
    yield port, installation
    simulator.stop()


def settings(installation):
    return read_file(installation.path("zymhttpsrv.conf"))


def shot(name):
    return os.path.join(screenshot_dir(), f"site-{name}.png")


@pytest.mark.browser
def test_frameset_tree_and_controller_list(site):
    port, _ = site
    base = f"http://127.0.0.1:{port}"
    results = drive([
        {"goto": base + "/"},
        {"frame": "contents"},
        {"click": "text=open all"},
        # Both menu links run their script as a queued navigation: wait for its effect.
        {"until": "document.querySelector('a[href=\"GenCfg.htm\"]') !== null && "
                  "document.querySelector('a[href=\"GenCfg.htm\"]').offsetParent !== null"},
        {"text": ".dtree"},
        {"eval": "Array.from(document.querySelectorAll('a[href]')).map(a => a.getAttribute('href'))"},
        {"frame": "main"},
        {"text": "body"},
        {"screenshot": shot("frameset")},
        # A menu entry opens its page in the main frame.
        {"frame": "contents"},
        {"click": "text=Mail Configuration"},
        {"frame": "main"},
        {"until": "location.pathname === '/MailCfg.htm'"},
        # The menu remembers open folders across a reload.
        {"frame": "contents"},
        {"click": "text=close all"},
        # Wait for the folder to close (and so its cookie to be written) before the reload
        # can overtake the link's script.
        {"until": "document.querySelector('a[href=\"GenCfg.htm\"]').offsetParent === null"},
        {"goto": base + "/"},
        {"frame": "contents"},
        # The tree is drawn with the entry, but inside a closed folder.
        {"until": "document.querySelector('.dtree') !== null && "
                  "document.querySelector('a[href=\"GenCfg.htm\"]') !== null && "
                  "document.querySelector('a[href=\"GenCfg.htm\"]').offsetParent === null"},
    ])
    opened, tree, links, listing, main_path = results[3], results[4], results[5], results[7], results[12]
    closed_before_reload, hidden_after_close = results[15], results[18]
    assert opened is True, "open all never opened the folder"
    for entry in ("ZymHTTP - v3.0.1", "System Functions", "General Configuration", "Mail Configuration",
                  "SNMP Trap Configuration", "Rescan Controller", "Collect Support Data", "Information",
                  "Controller List (2)", "SAS RAID Controllers", "SATA RAID Controllers"):
        assert entry in tree, (entry, tree)
    assert tree.count("Web Management") == 2, tree
    # Controller links point at the proxy ports on the host's own address.
    assert {link.rsplit(":", 1)[-1] for link in links if link.startswith("http")} == {str(port + 1), str(port + 2)}
    for text in ("Controller List", "Firmware Version", "Host Interface Mode", "Norla Legacy Mode",
                 str(port + 1), str(port + 2)):
        assert text in listing, (text, listing)
    assert main_path is True, "the main frame never showed /MailCfg.htm"
    assert closed_before_reload is True, "close all never closed the folder"
    assert hidden_after_close is True, "after close all and a reload the folder was still open"
    assert distinct_colours(shot("frameset")) >= 8


@pytest.mark.browser
def test_general_form_round_trip(site):
    port, installation = site
    url = f"http://127.0.0.1:{port}/GenCfg.htm"
    results = drive([
        {"goto": url},
        {"value": "[name=HTTPPORT]"},
        {"value": "[name=EVENTLOG]"},
        {"checked": "[name=SCANPCI][value='1']"},
        {"checked": "[name=HTTPCONNINFO][value='0']"},
        {"eval": "document.querySelector('[name=HTTPCONNINFO][value=\"1\"]').disabled"},
        # The page puts back a port that is not a number from 1 to 65535.
        {"type": "[name=SNMPPORT]", "value": "70000"},
        {"value": "[name=SNMPPORT]"},
        {"fill": "[name=SNMPPORT]", "value": "16250"},
        {"fill": "[name=EVENTLOG]", "value": "events.log"},
        {"check": "[name=SCANRS232][value='1']"},
        {"screenshot": shot("general")},
        {"check": "[name=CFM]"},
        {"submit": "[name=B1]"},
        {"text": "body"},
        {"screenshot": shot("message")},
    ])
    assert results[1] == str(port)
    assert results[2] == "eventlog"
    assert results[3] is True and results[4] is True and results[5] is True
    assert results[7] == results[7].strip() and results[7] != "70000"
    assert "General Configuration Has Been Set" in results[14]
    stored = settings(installation)
    for line in ("SNMPPort=16250", "EventLog=events.log", "ScanRs232=YES", "ScanPci=YES", "ConnInfo=NO",
                 f"HTTPPort={port}"):
        assert line + "\n" in stored, (line, stored)


@pytest.mark.browser
def test_unconfirmed_post_changes_nothing(site):
    port, installation = site
    before = settings(installation)
    results = drive([
        {"goto": f"http://127.0.0.1:{port}/GenCfg.htm"},
        {"fill": "[name=EVENTLOG]", "value": "other.log"},
        {"submit": "[name=B1]"},
        {"text": "body"},
    ])
    assert "You Did Not Confirm The Operation, Action Aborted" in results[3]
    assert settings(installation) == before


@pytest.mark.browser
def test_port_change_restarts_on_the_new_port(site):
    port, installation = site
    new_port = free_tcp_port()
    results = drive([
        {"goto": f"http://127.0.0.1:{port}/GenCfg.htm"},
        {"fill": "[name=HTTPPORT]", "value": str(new_port)},
        {"check": "[name=CFM]"},
        {"submit": "[name=B1]"},
        {"text": "body"},
    ])
    assert "General Configuration Has Been Set" in results[4]
    assert f"HTTPPort={new_port}\n" in settings(installation)
    assert httpclient.wait_for_port(new_port, timeout=30), installation.errorlog()
    assert wait_until(lambda: httpclient.split(httpclient.get(new_port, "/ctrllist.htm"))[1].count(b"F0F0FF") == 2,
                      timeout=30)
    assert httpclient.port_closed(port)


@pytest.mark.browser
def test_mail_form_round_trip(site):
    port, installation = site
    results = drive([
        {"goto": f"http://127.0.0.1:{port}/MailCfg.htm"},
        {"value": "[name=SMN]"},
        {"eval": "[0,1,2,3,4].map(v => document.querySelector('[name=RL0][value=\"' + v + '\"]').checked)"},
        {"checked": "[name=RL5]"},
        {"value": "[name=SMTPPORT]"},
        {"type": "[name=SMTPPORT]", "value": "abc"},
        {"value": "[name=SMTPPORT]"},
        {"fill": "[name=IP1]", "value": "mail.example.net"},
        {"fill": "[name=SMTPPORT]", "value": "2525"},
        {"check": "[name=SMTPSSL]"},
        {"fill": "[name=SMN]", "value": "Array One"},
        {"fill": "[name=SMA]", "value": "raid@example.net"},
        {"fill": "[name=SAC]", "value": "raid"},
        {"fill": "[name=SPW]", "value": "s3cret & more"},
        {"fill": "[name=MN1]", "value": "Admin"},
        {"fill": "[name=MA1]", "value": "admin@example.net"},
        {"check": "[name=RL0][value='2']"},
        {"check": "[name=RL4]"},
        {"uncheck": "[name=RL5]"},
        {"screenshot": shot("mail")},
        {"check": "[name=CFM]"},
        {"submit": "[name=B1]"},
        {"text": "body"},
    ])
    # The stored sender name is shown as text, not run.
    assert results[1] == "<script>alert(1)</script>"
    assert results[2] == [False] * 5  # level 7 marks no radio
    assert results[3] is True
    assert results[4] and results[6] == results[4]  # "abc" was not kept
    assert "Mail Configuration Has Been Set" in results[22]
    stored = settings(installation)
    for line in ("Server=mail.example.net", "SMTPPort=2525", "SMTPS=YES", "Sender=Array One",
                 "SenderMail=raid@example.net", "Account=raid", "Password=s3cret & more", "MailToName1=Admin",
                 "MailAddr1=admin@example.net", "EvtLevel=2", "NotifyForNoEvent=YES", "NotifyForNoEvent2=NO"):
        assert line + "\n" in stored, (line, stored)


@pytest.mark.browser
def test_snmp_form_round_trip(site):
    port, installation = site
    results = drive([
        {"goto": f"http://127.0.0.1:{port}/SnmpCfg.htm"},
        {"eval": "[1,2,3,4].map(p => document.querySelector('[name=IP1' + p + ']').value).join('.')"},
        {"value": "[name=TRAPPORT1]"},
        {"value": "[name=TRAPPORT2]"},
        {"value": "[name=SNMPCOMM]"},
        # The page keeps address parts and ports in range.
        {"type": "[name=IP21]", "value": "999"},
        {"type": "[name=IP22]", "value": "x"},
        {"type": "[name=TRAPPORT2]", "value": "99999"},
        {"type": "[name=TRAPPORT3]", "value": "port"},
        {"eval": "['IP21','IP22','TRAPPORT2','TRAPPORT3'].map(n => document.querySelector('[name=' + n + ']').value)"},
        {"fill": "[name=IP23]", "value": "7"},
        {"fill": "[name=SNMPCOMM]", "value": "private"},
        {"check": "[name=EVT][value='3']"},
        {"screenshot": shot("snmp")},
        {"check": "[name=CFM]"},
        {"submit": "[name=B1]"},
        {"text": "body"},
    ])
    assert results[1] == "10.0.5.0"
    assert results[2] == "1162" and results[3] == "162"
    assert results[4] == "public"
    assert results[9] == ["255", "0", "65535", "162"]
    assert "SNMP Configuration Has Been Set" in results[16]
    stored = settings(installation)
    for line in ("TrapIp1=10.0.5.0", "TrapIp2=255.0.7.0", "TrapPort1=1162", "TrapPort2=65535",
                 "TrapPort3=162", "Community=private", "EvtLevel=3"):
        assert line + "\n" in stored, (line, stored)


@pytest.mark.browser
def test_rescan_and_support_data_forms(site):
    port, _ = site
    base = f"http://127.0.0.1:{port}"
    results = drive([
        {"goto": base + "/rescandevice.htm"},
        {"text": "body"},
        {"screenshot": shot("rescan")},
        {"check": "[name=CFM]"},
        {"submit": "[name=B1]"},
        {"text": "body"},
        {"goto": base + "/collectsupportdata.htm"},
        {"screenshot": shot("support-data")},
        {"check": "[name=CFM]"},
        {"submit": "[name=B1]"},
        {"text": "body"},
    ])
    assert "Note: After The Rescan Is Complete, The Order Of The Controllers May Be Changed" in results[1]
    assert ("Rescanning Controller Has Been Finished, Please Refresh The Browser To Reload The Order Of The "
            "Controllers") in results[5]
    assert "Collecting Support Data Has Been Finished" in results[10]
    # The rescan found both controllers again.
    assert wait_until(lambda: httpclient.split(httpclient.get(port, "/ctrllist.htm"))[1].count(b"F0F0FF") == 2,
                      timeout=30)


def test_site_files_are_served_with_their_types(site):
    port, _ = site
    web = os.path.join(ROOT, "zymhttp", "web")
    types = {"js": "text/javascript", "css": "text/css", "gif": "image/gif", "jpg": "image/jpeg",
             "png": "image/png"}
    names = [name for name in sorted(os.listdir(web)) if name.rsplit(".", 1)[-1].lower() in types]
    assert len(names) == 31
    for name in names:
        # Paths match without regard to case.
        path = "/" + (name.upper() if name == "dtree.css" else name)
        head, body = httpclient.split(httpclient.get(port, path))
        assert head.startswith("HTTP/1.1 200 OK"), path
        kind = types[name.rsplit(".", 1)[-1].lower()]
        assert f"Content-Type: {kind}; charset=iso-8859-1\r\n" in head, (path, head)
        assert body == read_file(os.path.join(web, name), "rb"), path
    assert read_file(os.path.join(web, "zym-4400i.gif"), "rb").startswith(b"GIF87a")
    for path in ("/make_images.py", "/dtree.js?x=1"):
        assert httpclient.split(httpclient.get(port, path))[0].startswith("HTTP/1.1 404"), path
