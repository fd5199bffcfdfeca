# Lets the Apple-only workers run their success paths on this machine when a test asks.
import os
import platform

if os.environ.get("STUB_FAKE_APPLE_SILICON"):
    platform.system = lambda: "Darwin"
    platform.machine = lambda: "arm64"
