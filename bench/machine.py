"""What the benchmark scripts print about the machine they ran on."""


def proc_field(path, key):
    """The value of the first line "key: value" of a /proc file, or None."""
    try:
        with open(path) as f:
            for line in f:
                name, _, value = line.partition(":")
                if name.strip() == key:
                    return value.strip()
    except OSError:
        pass
    return None


def cpu_model():
    """The processor's "model name", as /proc/cpuinfo gives it."""
    return proc_field("/proc/cpuinfo", "model name") or "unknown"
