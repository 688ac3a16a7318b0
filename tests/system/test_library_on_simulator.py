"""The controller library against the simulator's driver and firmware, through zymctl."""

import base64
import os
import struct
import time
import zlib

import pytest

from conftest import Installation
from simulator import Simulator, Zymctl, profile


@pytest.fixture
def bench(tmp_path):
    """A device root with the simulator, and a way to open controllers on it."""
    inst = Installation(tmp_path)
    manager = inst.manager()
    env = manager.env
    started = []
    clients = []

    def simulate(name, ports):
        simulator = Simulator(env, profile(name)).start(ports)
        started.append(simulator)
        return simulator

    def open_controller(port, sas=False):
        client = Zymctl(env, port, sas)
        clients.append(client)
        return client

    yield simulate, open_controller
    for client in clients:
        client.close()
    for simulator in started:
        simulator.stop()
    inst.close()


def test_identity_lists_and_settings_of_a_current_controller(bench):
    simulate, open_controller = bench
    simulator = simulate("demo.conf", (0, 1))
    ctl = open_controller(0)
    assert ctl.attach == "attach=0"
    info = ctl.ask("sysinfo")
    assert info["result"] == 0 and info["serial"] == "Z1880A0001" and info["firmware"] == "V1.70"
    assert ctl.ask("class")["result"] == 3
    assert ctl.ask("displayname")["name"] == "demo-array"  # the line is cut at the first blank
    raidsets = ctl.ask("raidsets")
    assert raidsets["result"] == 0 and raidsets["count"] == "2"
    volumes = ctl.ask("volumes")
    assert volumes["result"] == 0 and volumes["count"] == "3"  # volume 5 sits in both bitmaps

    # A setting written through the library reads back, and the firmware holds it.
    name = "renamed-array".encode().ljust(32, b"\0").hex()
    assert ctl.ask(f"write-setting 73 {name}")["result"] == 0
    assert ctl.ask("read-setting 73")["hex"] == name
    assert name in simulator.control("setting", 0, 73).replace(" ", "").lower()
    assert ctl.ask("read-setting 1000")["result"] == 72


def test_older_firmware_and_password(bench):
    simulate, open_controller = bench
    simulate("fw165.conf", ())
    simulate("password.conf", ())
    simulate("fw142.conf", ())
    ports = {name: int(open(profile(name)).read().split("[controller")[1].split("]")[0])
             for name in ("fw165.conf", "password.conf", "fw142.conf")}

    # V1.65 has no 32-bit settings write: the 16-bit form takes over.
    old = open_controller(ports["fw165.conf"])
    value = "00".encode().hex()
    assert old.ask(f"write-setting 13 {value[:2]}")["result"] == 0
    assert old.ask("read-setting 13")["hex"] == value[:2]
    assert old.ask("sysconfig")["hex"][6:8] == "00"  # controller mode without asking the firmware

    # The configuration readers log in by themselves when the firmware wants a password.
    locked = open_controller(ports["password.conf"])
    assert locked.ask("read-setting 73")["result"] == 8
    assert locked.ask("sysconfig")["result"] == 0
    assert locked.ask("read-setting 73")["result"] == 0

    # V1.42 has no settings area reads at all.
    oldest = open_controller(ports["fw142.conf"])
    config = oldest.ask("sysconfig")
    assert config["result"] == 72
    assert config["hex"][6:8] == "00" and config["hex"][:2] == "ff"


def test_event_batches_across_the_wrap_and_a_moving_head(bench):
    simulate, open_controller = bench
    simulator = simulate("demo.conf", (0,))
    ctl = open_controller(0)
    full = ctl.ask("events-full")
    assert full["result"] == 0 and full["count"] == "256"

    # Push the one-byte head over its wrap, then read only what is new.
    head = int(simulator.control("head", 0).split()[-1])
    simulator.control("burst", 0, 250 - head, 2, 7)
    assert ctl.ask("events-new")["count"] == str(250 - head)
    simulator.control("burst", 0, 70, 2, 8)
    assert int(simulator.control("head", 0).split()[-1]) == 64
    batch = ctl.ask("events-new")
    assert batch["result"] == 0 and batch["count"] == "70"
    assert all(event == "020800" for event in batch["events"].split(","))
    assert ctl.ask("events-new")["count"] == "0"

    # An event arriving between the page reads makes the library read the batch again.
    simulator.control("event", 0, 3, 5, 1, "Device#1")
    simulator.control("fault", 0, "move-head")
    batch = ctl.ask("events-new")
    assert batch["result"] == 0 and batch["count"] == "2"


def test_enclosure_gets_only_enclosure_commands(bench):
    simulate, open_controller = bench
    simulate("jbod.conf", ())
    port = int(open(profile("jbod.conf")).read().split("[controller")[1].split("]")[0])
    ctl = open_controller(port)
    assert ctl.ask("jbod")["result"] == 1
    assert ctl.ask("send 20 00")["result"] == 72
    assert ctl.ask("send 23 -")["result"] == 0


@pytest.mark.parametrize("fault, command, expected, max_seconds", [
    (("slow", 200), "send 23 -", 0, 3),
    (("slow", 4000), "send 23 -", 20, 6),     # the 3-second budget of 0x23 runs out
    (("noreply",), "send 20 00 1", 20, 4),
    (("badchecksum",), "send 23 -", 2, 2),
    (("garbage",), "send 23 -", 2, 2),
    (("refuse-writes", 300), "send 23 -", 0, 3),
    (("refuse-writes", 5000), "send 23 - 1", 19, 4),
    (("status", "X"), "send 20 00", ord("X"), 2),
])
def test_injected_faults_end_in_result_codes(bench, fault, command, expected, max_seconds):
    simulate, open_controller = bench
    simulator = simulate("demo.conf", (0,))
    ctl = open_controller(0)
    simulator.control("fault", 0, *fault)
    started = time.monotonic()
    assert ctl.ask(command)["result"] == expected
    assert time.monotonic() - started < max_seconds
    simulator.control("fault", 0, "clear")
    assert ctl.ask("send 23 -")["result"] == 0


def test_sas_channel(bench):
    simulate, open_controller = bench
    simulate("duplicate.conf", (8, 9))
    ctl = open_controller(9, sas=True)
    assert ctl.attach == "attach=0"
    assert ctl.ask("sysinfo")["serial"] == "Z1882J0008"
    assert ctl.ask("events-full")["result"] == 0


def test_web_manager_through_the_http_tunnel(bench):
    simulate, open_controller = bench
    simulator = simulate("duplicate.conf", (8, 9))
    ctl = open_controller(8)
    status = ctl.ask("http /")
    assert status["result"] == 0 and status["line"] == "HTTP/1.1_200_OK"
    assert ctl.ask("http /missing.htm")["line"] == "HTTP/1.1_404_Not_Found"

    # Past 64 KiB the reply takes the extended length; the body arrives byte for byte.
    large = ctl.ask("http /large.htm body")
    served = base64.b64decode(simulator.control("page", 8, "/large.htm").strip()[3:])
    assert len(served) > 65536
    assert bytes.fromhex(large["body"]) == served

    sas = open_controller(9, sas=True)
    small = sas.ask("http /4k.htm body")
    assert small["result"] == 0 and small["line"] == "HTTP/1.1_200_OK"
    assert len(bytes.fromhex(small["body"])) == 4096
    logo = sas.ask("http /logo.png body")
    assert bytes.fromhex(logo["body"]) == base64.b64decode(simulator.control("page", 9, "/logo.png").strip()[3:])


KEY_PROFILE = """[controller2]
kind = miniport
port = 2
serial = Z1880K0002
raidset_0 = Keys,3
volume_0 = Plain,0,100
volume_1 = Vault,0,100,5,0,0,0x8000
"""


def test_management_commands_firmware_image_and_key_file(bench, tmp_path):
    simulate, open_controller = bench
    simulator = simulate("demo.conf", (0, 1))
    ctl = open_controller(0)

    # Direct commands arrive decoded as sent; a bad argument never leaves the host.
    assert ctl.ask("direct RenameRaidSet 1 Archive")["result"] == 0
    assert ctl.ask("direct SetIpAddress 10.0.0.5 255.255.255.0 10.0.0.1")["result"] == 0
    assert ctl.ask("direct RenameRaidSet 200 Archive")["result"] == 6
    assert simulator.control("journal", 0).strip() == (
        "OK RenameRaidSet raidset=1 name=Archive | SetIpAddress address=10.0.0.5 mask=255.255.255.0 gateway=10.0.0.1")
    log = ctl.ask("direct ReadDiagnosticLog")
    assert log["result"] == 0  # asked with no budget: an answer not yet waiting still counts
    if log["length"] != "0":
        assert bytes.fromhex(log["hex"]).decode().startswith("RenameRaidSet raidset=1 name=Archive\n")

    # Setters through the driver.
    assert ctl.ask("set-item 42 300")["result"] == 0
    assert ctl.ask("read-setting 42")["hex"] == "2c01"
    assert ctl.ask("set-item 42 0")["result"] == 6
    assert ctl.ask("trap-destination 2 traps.example.org")["result"] == 0
    assert ctl.ask("read-setting 142")["hex"] == b"traps.example.org".ljust(48, b"\0").hex()

    # A firmware image in blocks, checked by the firmware against its CRC-32.
    image = os.urandom(1500)
    path = tmp_path / "image.bin"
    path.write_bytes(image)
    assert ctl.ask(f"update-firmware {path}")["result"] == 0
    assert simulator.control("image", 0).strip() == f"OK 1500 {zlib.crc32(image):08x}"
    assert open_controller(1).ask(f"update-firmware {path}")["result"] == 0  # V1.49 takes one too

    # An enclosure takes its password through its own command.
    simulate("jbod.conf", ())
    shelf = open_controller(4)
    assert shelf.ask("set-password shelf")["result"] == 0
    assert simulator.control("journal", 4).strip() == "OK SetEnclosurePassword password=shelf"
    assert shelf.ask("direct RenameRaidSet 0 x")["result"] == 72


def test_key_file_for_the_encrypted_volumes(bench, tmp_path):
    simulate, open_controller = bench
    keys_profile = tmp_path / "keys.conf"
    keys_profile.write_text(KEY_PROFILE)
    simulate(str(keys_profile), (2,))
    ctl = open_controller(2)
    answer = ctl.ask("export-keys 1")
    assert answer["result"] == 0
    data = bytes.fromhex(answer["hex"])
    assert len(data) == int(answer["length"]) == 64 + 36 + 64 + 4
    assert data[:56] == b"ZymEncryptionKeyFile".ljust(56, b" ")
    assert struct.unpack_from("<II", data, 56) == (0, len(data))
    assert struct.unpack_from("<I", data, len(data) - 4)[0] == zlib.crc32(data[:-4])
    entry = data[64:-4]
    assert entry[:16].rstrip(b"\0") == b"Vault"
    assert entry[16:32].rstrip(b"\0") == b"Z1880K00020001"
    assert struct.unpack_from("<HH", entry, 32) == (1, 64)
    key = entry[36:].decode()
    assert key[0].isupper() and key.count(" ") <= 1
    assert set(key[1:]) <= set("abcdefghijklmnopqrstuvwxyz ")
    # Two exports never repeat a key.
    assert bytes.fromhex(ctl.ask("export-keys 1")["hex"])[100:164] != entry[36:]
    assert ctl.ask("export-keys 1 5")["result"] == 1
