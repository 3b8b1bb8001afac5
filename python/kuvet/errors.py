"""The exception every refusal of the library becomes."""


class Error(OSError):
    """A refusal or failure, with the library's sentence as its message.

    status is the library's status code (0 when the failure is the
    package's own), reason the library's reason code, and errno (from
    OSError) the system's error number when a system call failed."""

    def __init__(self, message, status=0, reason=0, errno=0, filename=None):
        if errno:
            super().__init__(errno, message)
        else:
            super().__init__(message)
        self.status = status
        self.reason = reason
        self.filename = filename

    def __str__(self):
        text = self.strerror if self.errno else (self.args[0] if self.args else "")
        return "%s: %s" % (self.filename, text) if self.filename else str(text)
