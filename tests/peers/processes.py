"""Ending the helper processes the tests start."""

import subprocess


def stop_process(process, timeout=10):
    """Asks the process to end, kills it when it does not within timeout seconds."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
