"""The notification protocol's framing, written from the format's own rules.

A message is a 52-character head of fixed-width upper-case hexadecimal fields followed by its
items; an item is 8 hexadecimal characters giving its length L, then L raw bytes.
"""

HEAD_SIZE = 52

# (name, offset, width, accumulator bits, signed)
HEAD_FIELDS = (
    ("type", 0, 2, 32, True),
    ("command", 2, 8, 32, False),
    ("user_id", 10, 10, 64, False),
    ("user_code", 20, 6, 32, True),
    ("param", 26, 16, 64, False),
    ("body_length", 42, 8, 32, True),
    ("item_count", 50, 2, 32, True),
)
FIELD_WIDTH = {name: width for name, _, width, _, _ in HEAD_FIELDS}

CMD_LOGIN = 0x13000001
CMD_AUTH = 0x13000101
CMD_PING = 0x10F00000
PING_CODE = 0xF00000  # low 24 bits of a ping and of a ping reply
PING_REPLY = 0x00F00000

COMMAND_NAMES = {CMD_LOGIN: "LOGIN", CMD_AUTH: "AUTH"}

_DIGITS = b"0123456789ABCDEF"


class WireError(ValueError):
    """A message that cannot be built as asked."""


def hex_write(value, width):
    """The W low-order upper-case hex digits of value taken as an unsigned 64-bit number."""
    if not 2 <= width <= 32:
        raise WireError("field width %d out of range" % width)
    value &= 0xFFFFFFFFFFFFFFFF  # a negative value is sign-extended to 64 bits
    text = bytearray(b"0" * width)
    pos = width - 1
    while value and pos >= 0:
        text[pos] = _DIGITS[value & 15]
        value >>= 4
        pos -= 1
    return bytes(text)


def hex_read(data, offset, width, bits=32):
    """Reads a field: NUL ends it, ':' to '@' are skipped, any other non-digit makes it 0."""
    mask = (1 << bits) - 1
    value = 0
    for i in range(offset, min(offset + width, len(data))):
        c = data[i]
        if c == 0:
            break
        if 0x30 <= c <= 0x39:
            digit = c - 0x30
        elif 0x41 <= c <= 0x46:
            digit = c - 0x41 + 10
        elif 0x3A <= c <= 0x40:
            continue
        else:
            return 0
        value = ((value << 4) | digit) & mask
    return value


def _signed32(value):
    return value - (1 << 32) if value & 0x80000000 else value


def decode_head(data):
    """Decodes 52 head bytes into a dict; 'error' names why the head is refused, or is None."""
    if len(data) < HEAD_SIZE:
        raise WireError("a head is %d bytes, got %d" % (HEAD_SIZE, len(data)))
    head = {}
    for name, offset, width, bits, signed in HEAD_FIELDS:
        value = hex_read(data, offset, width, bits)
        head[name] = _signed32(value) if signed and bits == 32 else value
    head["error"] = None
    if head["command"] == 0:
        head["error"] = "CMD MSG IS 0"
    elif head["item_count"] == 0 and head["body_length"] != 0:
        head["error"] = "CMD MSG CNT=0, LEN != 0"
    return head


def decode_body(item_count, data):
    """Decodes the body bytes of a message into a list of item byte strings.

    Returns (items, error): on an item that does not fit in the remaining bytes the items
    before it are kept and error describes the failure.
    """
    items = []
    pos = 0
    remaining = len(data)
    for _ in range(max(item_count, 0)):
        length = hex_read(data, pos, 8, 32) if remaining >= 8 else 0
        if remaining < 8 or 8 + length > remaining:
            return items, "item %d: length %d does not fit in %d bytes" % (len(items), length, remaining)
        items.append(bytes(data[pos + 8 : pos + 8 + length]))
        pos += 8 + length
        remaining -= 8 + length
    return items, None


def encode_item(data):
    return hex_write(len(data), 8) + bytes(data)


def text_item(text, encoding="cp949", nul=True):
    """A text item as the system sends it: the encoded text and, by default, its NUL."""
    data = text.encode(encoding)
    return data + b"\0" if nul else data


def encode_head(command, user_id=0, user_code=0, param=0, body_length=0, item_count=0, type=1, fields=None):
    """The 52 head bytes; fields maps a field name to literal text that replaces its digits."""
    values = {
        "type": type,
        "command": command,
        "user_id": user_id,
        "user_code": user_code,
        "param": param,
        "body_length": body_length,
        "item_count": item_count,
    }
    out = bytearray()
    for name, _, width, _, _ in HEAD_FIELDS:
        override = (fields or {}).get(name)
        if override is None:
            out += hex_write(values[name], width)
            continue
        raw = override.encode("latin-1") if isinstance(override, str) else bytes(override)
        if len(raw) != width:
            raise WireError("field %s is %d characters wide, got %d" % (name, width, len(raw)))
        out += raw
    for name in fields or {}:
        if name not in FIELD_WIDTH:
            raise WireError("unknown head field %r" % name)
    return bytes(out)


def encode_message(command, items=(), body_length=None, item_count=None, **head):
    """A whole message. body_length and item_count default to the true values of items."""
    body = b"".join(encode_item(item) for item in items)
    return (
        encode_head(
            command,
            body_length=len(body) if body_length is None else body_length,
            item_count=len(items) if item_count is None else item_count,
            **head,
        )
        + body
    )


def command_name(command):
    if command & 0xFFFFFF == PING_CODE:
        return "PING" if command == CMD_PING else "PING-REPLY"
    return COMMAND_NAMES.get(command, "")


class StreamDecoder:
    """Cuts a received byte stream into messages.

    feed() returns the messages completed by the new bytes. Each is a dict: the head fields,
    'items' (list of bytes), 'raw' (the message's bytes) and 'error' (None, or why the message
    was refused or cut). After a refused head or an impossible length the stream cannot be
    followed any more: the decoder reports that message and then stays broken.
    """

    def __init__(self, max_body=16 * 1024 * 1024):
        self.max_body = max_body
        self.buffer = bytearray()
        self.broken = False

    def feed(self, data):
        messages = []
        if self.broken:
            return messages
        self.buffer += data
        while len(self.buffer) >= HEAD_SIZE:
            head = decode_head(self.buffer)
            if head["error"] is None and head["item_count"] > 0:
                if head["body_length"] <= 0:
                    head["error"] = "body length %d with %d items" % (head["body_length"], head["item_count"])
                elif head["body_length"] > self.max_body:
                    head["error"] = "body length %d above the limit" % head["body_length"]
            if head["error"] is not None:
                head["items"] = []
                head["raw"] = bytes(self.buffer[:HEAD_SIZE])
                self.broken = True
                self.buffer.clear()
                messages.append(head)
                break
            size = HEAD_SIZE + (head["body_length"] if head["item_count"] > 0 else 0)
            if len(self.buffer) < size:
                break
            raw = bytes(self.buffer[:size])
            del self.buffer[:size]
            head["items"], head["error"] = decode_body(head["item_count"], raw[HEAD_SIZE:])
            head["raw"] = raw
            messages.append(head)
        return messages

    def pending(self):
        """Bytes of an incomplete message still waiting for the rest."""
        return len(self.buffer)
