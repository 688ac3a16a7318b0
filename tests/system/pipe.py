"""The tray manager's end of the service message pipe."""

import socket
import threading


class PipeListener:
    """The tray manager's end of the message pipe."""

    def __init__(self, path):
        self.messages = []
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.sock.bind(path)
        self.sock.listen(4)
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def close(self):
        """Ends the listener thread before the socket closes, so it cannot accept on the
        next socket that gets the same descriptor number."""
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._thread.join(10)
        self.sock.close()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                data = conn.recv(1024)
                if data:
                    self.messages.append(data)

    def texts(self):
        return [m[8:8 + int.from_bytes(m[4:8], "little")].decode() for m in self.messages]
