"""A stand-in for the service's monitor ports, for the tray manager's tests.

Run as a script by a copy of the Python interpreter named ZymHttpSrv, so the manager's
process check finds it. Answers the service summary on UDP 7890 and the alive and kind
queries of each controller on 7891 + n. A port listed (one per line) in the file named
by --silent gets no answers while it is listed."""

import argparse
import select
import socket

ROOT_PORT = 7890
FIRST_MONITOR_PORT = 7891


def frame(payload):
    body = bytes([len(payload) & 0xFF, len(payload) >> 8]) + bytes(payload)
    return b"\x5e\x01\x61" + body + bytes([sum(body) & 0xFF])


def command_of(datagram):
    if len(datagram) < 7 or datagram[:3] != b"\x5e\x01\x61" or datagram[-1] != sum(datagram[3:-1]) & 0xFF:
        return None
    return datagram[5]


def silent_ports(path):
    try:
        with open(path) as listing:
            return {int(line) for line in listing if line.strip()}
    except OSError:
        return set()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--proxy-port", type=int, required=True, help="first controller's proxy port")
    parser.add_argument("--kinds", required=True, help="kind code of each controller, comma-separated")
    parser.add_argument("--silent", required=True)
    args = parser.parse_args()
    kinds = [int(k) for k in args.kinds.split(",")]

    sockets = {}
    for port in [ROOT_PORT] + [FIRST_MONITOR_PORT + i for i in range(len(kinds))]:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.1", port))
        sockets[sock] = port
    print("ready", flush=True)

    summary = bytes([len(kinds), args.proxy_port & 0xFF, args.proxy_port >> 8,
                     FIRST_MONITOR_PORT & 0xFF, FIRST_MONITOR_PORT >> 8, 0, 0, 0, 0])
    while True:
        readable, _, _ = select.select(list(sockets), [], [])
        for sock in readable:
            datagram, sender = sock.recvfrom(4096)
            port = sockets[sock]
            command = command_of(datagram)
            if command is None or port in silent_ports(args.silent):
                continue
            if port == ROOT_PORT:
                answer = frame(summary) if command == 0xF4 else None
            elif command == 0xD0:
                answer = frame([1])
            elif command == 0xD1:
                answer = frame([kinds[port - FIRST_MONITOR_PORT]])
            else:
                answer = None
            if answer:
                sock.sendto(answer, sender)


if __name__ == "__main__":
    main()
