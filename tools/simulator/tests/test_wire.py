"""The simulator's framing against byte vectors written by hand."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from simlib import wire  # noqa: E402

# CMD_LOGIN from user 1234 (code 7) for line 0212345678 with caller-id on and SMS off.
LOGIN = (
    b"01" b"13000001" b"00000004D2" b"000007" b"0000000000000000" b"00000027" b"03"
    b"0000000B" b"0212345678\0"
    b"00000002" b"1\0"
    b"00000002" b"0\0"
)

EMPTY_PING = b"01" b"10F00000" b"0000000000" b"000000" b"0000000000000000" b"00000000" b"00"


def head_with(**texts):
    """A valid ping head with some fields replaced by literal text."""
    head = bytearray(EMPTY_PING)
    for name, offset, width, _, _ in wire.HEAD_FIELDS:
        if name in texts:
            value = texts[name]
            assert len(value) == width
            head[offset : offset + width] = value
    return bytes(head)


class EncodeTest(unittest.TestCase):
    def test_login_message_matches_the_hand_written_bytes(self):
        items = [wire.text_item("0212345678"), wire.text_item("1"), wire.text_item("0")]
        self.assertEqual(wire.encode_message(wire.CMD_LOGIN, items, user_id=1234, user_code=7), LOGIN)

    def test_message_without_body_is_52_bytes(self):
        self.assertEqual(wire.encode_message(wire.CMD_PING), EMPTY_PING)

    def test_field_widths_keep_low_order_digits(self):
        cases = [
            # (field, value, width, expected text)
            ("user_id", 0x123456789AB, 10, b"23456789AB"),
            ("user_code", -1, 6, b"FFFFFF"),
            ("param", -1, 16, b"FFFFFFFFFFFFFFFF"),
            ("body_length", 25, 8, b"00000019"),
            ("type", 0x1FF, 2, b"FF"),
        ]
        for field, value, width, expected in cases:
            with self.subTest(field=field):
                self.assertEqual(wire.hex_write(value, width), expected)
                head = wire.encode_head(wire.CMD_PING, **{field: value})
                offset = next(o for n, o, _, _, _ in wire.HEAD_FIELDS if n == field)
                self.assertEqual(head[offset : offset + width], expected)

    def test_korean_text_item_is_cp949_with_its_nul(self):
        self.assertEqual(wire.text_item("홍길동"), bytes.fromhex("C8ABB1E6B5BF00"))
        self.assertEqual(wire.encode_item(wire.text_item("홍길동")), b"00000007" + bytes.fromhex("C8ABB1E6B5BF00"))

    def test_field_override_must_fill_its_width(self):
        self.assertEqual(wire.encode_head(1, fields={"command": "0013000a"})[2:10], b"0013000a")
        with self.assertRaises(wire.WireError):
            wire.encode_head(1, fields={"command": "13"})
        with self.assertRaises(wire.WireError):
            wire.encode_head(1, fields={"nosuch": "00"})


class DecodeHeadTest(unittest.TestCase):
    def test_login_head_fields(self):
        head = wire.decode_head(LOGIN)
        self.assertEqual(
            (head["type"], head["command"], head["user_id"], head["user_code"], head["param"],
             head["body_length"], head["item_count"], head["error"]),
            (1, 0x13000001, 1234, 7, 0, 39, 3, None),
        )

    def test_hex_read_rules(self):
        cases = [
            # (command field text, value)
            (b"13000001", 0x13000001),
            (b"0013000a", 0),  # lower case makes the field 0
            (b"0013 001", 0),  # so does a blank
            (b"130:0001", 0x1300001),  # ':' to '@' are skipped without shifting
            (b"1;<=>?@3", 0x13),
            (b"13\0\0\0\0\0\0", 0x13),  # NUL ends the field early
            (b"FFFFFFFF", 0xFFFFFFFF),
        ]
        for text, value in cases:
            with self.subTest(text=text):
                self.assertEqual(wire.hex_read(text, 0, 8), value)

    def test_nul_ends_only_its_own_field(self):
        head = wire.decode_head(head_with(command=b"13\0\0\0\0\0\0", user_code=b"00002A"))
        self.assertEqual((head["command"], head["user_code"]), (0x13, 42))

    def test_32_bit_fields_shift_out_excess_digits_and_keep_their_sign(self):
        self.assertEqual(wire.hex_read(b"123456789", 0, 9, 32), 0x23456789)
        self.assertEqual(wire.decode_head(head_with(body_length=b"FFFFFFFF", item_count=b"01"))["body_length"], -1)
        self.assertEqual(wire.decode_head(head_with(user_code=b"FFFFFF"))["user_code"], 16777215)

    def test_refused_heads(self):
        cases = [
            (head_with(command=b"0013000a"), "CMD MSG IS 0"),
            (head_with(command=b"00000000"), "CMD MSG IS 0"),
            (head_with(body_length=b"00000010"), "CMD MSG CNT=0, LEN != 0"),
            (head_with(), None),
        ]
        for data, error in cases:
            with self.subTest(error=error):
                self.assertEqual(wire.decode_head(data)["error"], error)


class DecodeBodyTest(unittest.TestCase):
    def test_items_with_an_empty_last_item(self):
        items, error = wire.decode_body(2, b"00000004ABCD00000000")
        self.assertEqual((items, error), ([b"ABCD", b""], None))

    def test_item_bytes_are_verbatim(self):
        items, error = wire.decode_body(1, b"00000003\0\xff\n")
        self.assertEqual((items, error), ([b"\0\xff\n"], None))

    def test_overrun_keeps_earlier_items(self):
        cases = [
            (2, b"00000002AB00000005XY", [b"AB"]),  # claims more than remains
            (2, b"00000002AB0000", [b"AB"]),  # fewer than 8 length characters left
            (1, b"FFFFFFF9ABCDEFGH", []),  # a length that overflows 8 + L in 32 bits
            (3, b"00000001A00000001B", [b"A", b"B"]),  # fewer items than announced
        ]
        for count, data, kept in cases:
            with self.subTest(data=data):
                items, error = wire.decode_body(count, data)
                self.assertEqual(items, kept)
                self.assertIsNotNone(error)


class StreamDecoderTest(unittest.TestCase):
    def test_split_at_every_position(self):
        stream = LOGIN + EMPTY_PING
        for cut in range(len(stream) + 1):
            with self.subTest(cut=cut):
                decoder = wire.StreamDecoder()
                messages = decoder.feed(stream[:cut]) + decoder.feed(stream[cut:])
                self.assertEqual([m["raw"] for m in messages], [LOGIN, EMPTY_PING])
                self.assertEqual(messages[0]["items"], [b"0212345678\0", b"1\0", b"0\0"])
                self.assertEqual(decoder.pending(), 0)

    def test_byte_by_byte(self):
        decoder = wire.StreamDecoder()
        messages = []
        for i in range(len(LOGIN)):
            messages += decoder.feed(LOGIN[i : i + 1])
        self.assertEqual(len(messages), 1)
        self.assertIsNone(messages[0]["error"])

    def test_unreadable_message_breaks_the_stream(self):
        cases = [
            (head_with(command=b"0013000a"), "CMD MSG IS 0"),
            (head_with(item_count=b"02"), "body length 0 with 2 items"),
            (head_with(item_count=b"01", body_length=b"FFFFFFFF"), "body length -1 with 1 items"),
        ]
        for data, error in cases:
            with self.subTest(error=error):
                decoder = wire.StreamDecoder()
                messages = decoder.feed(data + EMPTY_PING)
                self.assertEqual([m["error"] for m in messages], [error])
                self.assertTrue(decoder.broken)
                self.assertEqual(decoder.feed(EMPTY_PING), [])

    def test_body_above_the_limit_is_refused_without_waiting_for_it(self):
        decoder = wire.StreamDecoder(max_body=100)
        messages = decoder.feed(head_with(item_count=b"01", body_length=b"00000065"))
        self.assertEqual(messages[0]["error"], "body length 101 above the limit")


if __name__ == "__main__":
    unittest.main()
