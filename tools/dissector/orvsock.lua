-- orvsock.lua: the OrvSock notification protocol for Wireshark and tshark (Lua 5.2).
--
-- One TCP connection carries framed messages both ways. A message is a head of 52 characters,
-- seven fixed-width fields of upper-case hexadecimal text (type, command, user identifier,
-- user code, parameter, body length, item count), then the body: each item is 8 hexadecimal
-- characters giving its length L, then L raw bytes (texts in CP949, their NUL counted in L).
--
-- The dissector reads the fields as the library does (a NUL ends a field early, ':' to '@' are
-- skipped, any other character makes the field 0), names the commands, shows each item's text
-- converted from CP949 (bytes that do not convert appear as \xNN), cuts the stream into
-- messages across TCP segments, and flags as expert-info errors what the library refuses.
--
-- Install: see README.md beside this file. Preferences: Protocols > OrvSock.

local HEAD_SIZE = 52
local ITEM_LENGTH_SIZE = 8
local MAX_BODY = 1048576 -- the longest body the library accepts

local CMD_LOGIN = 0x13000001
local CMD_AUTH = 0x13000101
local CMD_PING = 0x10F00000
local PING_CODE = 0xF00000 -- low 24 bits of a ping and of its reply

-- Filled at the end of the file: the CP949 tables.
local cp949_rows, cp949_ks_hangul_bits

local orvsock = Proto("orvsock", "OrvSock notification protocol")

---------------------------------------------------------------------------------------------
-- Preferences

orvsock.prefs.ports = Pref.range("Server TCP ports", "",
    "TCP ports of notification servers whose traffic is decoded as OrvSock (for example " ..
    "5000,6000-6010). Other ports are found by the heuristic or through Decode As.", 65535)
orvsock.prefs.show_key = Pref.bool("Show the authentication key", false,
    "Show the text of the login-with-key message instead of asterisks")
orvsock.prefs.cid_code = Pref.string("Caller-id notification code", "000201",
    "Low 24 bits (hexadecimal) of the command that the server uses for caller-id")
orvsock.prefs.sms_code = Pref.string("SMS notification code", "000301",
    "Low 24 bits (hexadecimal) of the command that the server uses for SMS")

---------------------------------------------------------------------------------------------
-- Fields

local f = {
    type = ProtoField.uint32("orvsock.type", "Type", base.DEC),
    command = ProtoField.uint32("orvsock.command", "Command", base.HEX),
    command_name = ProtoField.string("orvsock.command.name", "Command name", base.UNICODE),
    code = ProtoField.uint24("orvsock.code", "Code for the host", base.HEX,
        nil, nil, "Low 24 bits of the command: what the host is told"),
    user_id = ProtoField.uint64("orvsock.user_id", "User identifier", base.DEC),
    user_code = ProtoField.uint32("orvsock.user_code", "User code", base.DEC),
    param = ProtoField.uint64("orvsock.param", "Parameter", base.DEC),
    body_length = ProtoField.int32("orvsock.body_length", "Body length", base.DEC),
    item_count = ProtoField.uint32("orvsock.item_count", "Item count", base.DEC),
    message_length = ProtoField.uint32("orvsock.message_length", "Message length", base.DEC),
    item = ProtoField.none("orvsock.item", "Item"),
    item_length = ProtoField.uint32("orvsock.item.length", "Length", base.DEC),
    item_text = ProtoField.string("orvsock.item.text", "Text", base.UNICODE),
    line = ProtoField.string("orvsock.line", "Line", base.UNICODE),
    line_cid = ProtoField.string("orvsock.line.cid", "Caller-id", base.UNICODE),
    line_sms = ProtoField.string("orvsock.line.sms", "SMS", base.UNICODE),
    auth_key = ProtoField.string("orvsock.auth_key", "Authentication key", base.UNICODE),
    skipped = ProtoField.bytes("orvsock.skipped", "Skipped bytes"),
    body = ProtoField.bytes("orvsock.body", "Body"),
}
orvsock.fields = {
    f.type, f.command, f.command_name, f.code, f.user_id, f.user_code, f.param, f.body_length,
    f.item_count, f.message_length, f.item, f.item_length, f.item_text, f.line, f.line_cid,
    f.line_sms, f.auth_key, f.skipped, f.body,
}

local e = {
    not_hex = ProtoExpert.new("orvsock.not_hex", "Field is not upper-case hexadecimal",
        expert.group.MALFORMED, expert.severity.ERROR),
    odd_chars = ProtoExpert.new("orvsock.odd_chars", "Field holds characters that are skipped or a NUL",
        expert.group.PROTOCOL, expert.severity.WARN),
    refused = ProtoExpert.new("orvsock.refused", "Head that the library refuses",
        expert.group.MALFORMED, expert.severity.ERROR),
    too_long = ProtoExpert.new("orvsock.too_long", "Body longer than the library accepts",
        expert.group.MALFORMED, expert.severity.ERROR),
    overrun = ProtoExpert.new("orvsock.item.overrun", "Item overruns the body",
        expert.group.MALFORMED, expert.severity.ERROR),
    trailing = ProtoExpert.new("orvsock.trailing", "Body bytes after the last item",
        expert.group.PROTOCOL, expert.severity.WARN),
    nul_inside = ProtoExpert.new("orvsock.item.nul", "NUL inside a text",
        expert.group.PROTOCOL, expert.severity.WARN),
    not_cp949 = ProtoExpert.new("orvsock.item.not_cp949", "Bytes that are not CP949 text",
        expert.group.PROTOCOL, expert.severity.NOTE),
    unusual_type = ProtoExpert.new("orvsock.type.unusual", "Type other than 1",
        expert.group.PROTOCOL, expert.severity.NOTE),
    resync = ProtoExpert.new("orvsock.resync", "Bytes skipped to find the next head",
        expert.group.MALFORMED, expert.severity.WARN),
}
orvsock.experts = {
    e.not_hex, e.odd_chars, e.refused, e.too_long, e.overrun, e.trailing, e.nul_inside,
    e.not_cp949, e.unusual_type, e.resync,
}

---------------------------------------------------------------------------------------------
-- The head

-- (key, label, offset, width, 64-bit accumulator)
local HEAD_FIELDS = {
    { "type", "Type", 0, 2, false },
    { "command", "Command", 2, 8, false },
    { "user_id", "User identifier", 10, 10, true },
    { "user_code", "User code", 20, 6, false },
    { "param", "Parameter", 26, 16, true },
    { "body_length", "Body length", 42, 8, false },
    { "item_count", "Item count", 50, 2, false },
}

local function is_hex_digit(c)
    return (c >= 0x30 and c <= 0x39) or (c >= 0x41 and c <= 0x46)
end

-- Reads a field as the library does. Returns the value (a number, or UInt64 for 64-bit
-- fields) and what was odd about it: nil, "not_hex" (the value became 0) or "odd" (a NUL
-- ended it early or characters between '9' and 'A' were skipped).
local function hex_read(raw, offset, width, wide)
    local value = wide and UInt64(0) or 0
    local odd = nil
    for i = 1, width do
        local c = raw:byte(offset + i)
        if c == 0 then
            return value, "odd"
        end
        local digit
        if c >= 0x30 and c <= 0x39 then
            digit = c - 0x30
        elseif c >= 0x41 and c <= 0x46 then
            digit = c - 0x37
        elseif c >= 0x3A and c <= 0x40 then
            odd = "odd"
        else
            return wide and UInt64(0) or 0, "not_hex"
        end
        if digit then
            if wide then
                value = value:lshift(4) + digit
            else
                value = (value * 16 + digit) % 4294967296
            end
        end
    end
    return value, odd
end

local function signed32(value)
    return value >= 2147483648 and value - 4294967296 or value
end

local function parse_head(raw)
    local head = { odd = {} }
    for _, field in ipairs(HEAD_FIELDS) do
        local key, _, offset, width, wide = field[1], field[2], field[3], field[4], field[5]
        head[key], head.odd[key] = hex_read(raw, offset, width, wide)
    end
    head.body_length = signed32(head.body_length)
    -- What the library makes of the head, in the order it checks.
    if head.command == 0 then
        head.refused = "command 0: the library logs \"CMD MSG IS 0\" and drops the connection"
    elseif head.item_count == 0 and head.body_length ~= 0 then
        head.refused = "no items but a body length: the library logs \"CMD MSG CNT=0, LEN != 0\"" ..
            " and drops the connection"
    elseif head.item_count > 0 and head.body_length <= 0 then
        head.refused = "items but no body length: the library logs \"BODY READ FAIL\" and drops" ..
            " the connection"
    elseif head.item_count > 0 and head.body_length > MAX_BODY then
        head.too_long = true
    end
    -- How many bytes the message takes on the wire. After a refused head the library reads no
    -- further; the dissector goes on behind the body the head announces when that length can be
    -- believed, else it looks for the next head.
    local usable = head.body_length >= 1 and head.body_length <= MAX_BODY
    if head.refused or head.too_long then
        head.size = HEAD_SIZE + (usable and not head.too_long and head.body_length or 0)
        head.lost = not usable or head.too_long
    else
        head.size = HEAD_SIZE + (head.item_count > 0 and head.body_length or 0)
    end
    return head
end

-- A head as this system writes them: all 52 characters hexadecimal digits, type 1, a command,
-- and a body length that fits the item count. The heuristic and the search for the next
-- head after lost bytes accept nothing looser.
local function head_shaped(raw, offset)
    if #raw - offset < HEAD_SIZE then
        return false
    end
    for i = offset + 1, offset + HEAD_SIZE do
        if not is_hex_digit(raw:byte(i)) then
            return false
        end
    end
    if raw:sub(offset + 1, offset + 2) ~= "01" then
        return false
    end
    local head = parse_head(raw:sub(offset + 1, offset + HEAD_SIZE))
    if head.refused or head.too_long then
        return false
    end
    return head.item_count == 0 or head.body_length >= ITEM_LENGTH_SIZE * head.item_count
end

-- The start of such a head, cut off by the end of the data.
local function head_prefix(raw, offset)
    local rest = #raw - offset
    if rest < 2 or rest >= HEAD_SIZE or raw:sub(offset + 1, offset + 2) ~= "01" then
        return false
    end
    for i = offset + 1, #raw do
        if not is_hex_digit(raw:byte(i)) then
            return false
        end
    end
    return true
end

---------------------------------------------------------------------------------------------
-- Commands

local function pref_code(text, default)
    local value = tonumber(text or "", 16)
    return value and value % 16777216 or default
end

-- server_side: true when the message comes from a configured server port.
local function command_name(command, server_side)
    local code = command % 16777216
    if command == 0 then
        return "Command 0"
    elseif command == CMD_LOGIN then
        return "Login"
    elseif command == CMD_AUTH then
        return "Login with key"
    elseif code == PING_CODE then
        if command == CMD_PING and not server_side then
            return "Ping"
        end
        return "Ping reply"
    elseif code == pref_code(orvsock.prefs.cid_code, 0x000201) then
        return "Caller-id"
    elseif code == pref_code(orvsock.prefs.sms_code, 0x000301) then
        return "SMS"
    end
    return string.format("Notification 0x%06X", code)
end

---------------------------------------------------------------------------------------------
-- CP949 text

local cp949_ks_hangul, cp949_uhc_hangul, cp949_row_chars

local function utf8_char(cp)
    if cp < 0x80 then
        return string.char(cp)
    elseif cp < 0x800 then
        return string.char(0xC0 + math.floor(cp / 64), 0x80 + cp % 64)
    end
    return string.char(0xE0 + math.floor(cp / 4096), 0x80 + math.floor(cp / 64) % 64, 0x80 + cp % 64)
end

-- Builds the look-up tables once: the 2350 syllables of KS X 1001 in their rows B0-C8 and the
-- other 8822 syllables, which fill the extended area in Unicode order; the symbols and hanja
-- rows come as texts of 94 characters (NUL where a code is unassigned).
local function cp949_tables()
    if cp949_ks_hangul then
        return
    end
    cp949_ks_hangul, cp949_uhc_hangul, cp949_row_chars = {}, {}, {}
    local bits = cp949_ks_hangul_bits:gsub("%s", "")
    for n = 0, 11171 do
        local nibble = tonumber(bits:sub(math.floor(n / 4) + 1, math.floor(n / 4) + 1), 16)
        local set = math.floor(nibble / 2 ^ (3 - n % 4)) % 2 == 1
        local list = set and cp949_ks_hangul or cp949_uhc_hangul
        list[#list + 1] = utf8_char(0xAC00 + n)
    end
    for lead, row in pairs(cp949_rows) do
        local chars, i = {}, 1
        while i <= #row do
            local b = row:byte(i)
            local n = b < 0x80 and 1 or (b < 0xE0 and 2 or (b < 0xF0 and 3 or 4))
            chars[#chars + 1] = row:sub(i, i + n - 1)
            i = i + n
        end
        cp949_row_chars[lead] = chars
    end
end

-- Position of a trail byte among the 178 of the extended area, or nil.
local function trail_index(t)
    if t >= 0x41 and t <= 0x5A then
        return t - 0x41
    elseif t >= 0x61 and t <= 0x7A then
        return 26 + t - 0x61
    elseif t >= 0x81 and t <= 0xFE then
        return 52 + t - 0x81
    end
    return nil
end

-- The character of a two-byte code, nil when unassigned.
local function cp949_pair(lead, trail)
    local t = trail_index(trail)
    if not t then
        return nil
    end
    local ch
    if lead >= 0xB0 and lead <= 0xC8 and trail >= 0xA1 then
        ch = cp949_ks_hangul[(lead - 0xB0) * 94 + (trail - 0xA1) + 1]
    elseif lead < 0xA1 then
        ch = cp949_uhc_hangul[(lead - 0x81) * 178 + t + 1]
    elseif trail < 0xA1 then
        ch = cp949_uhc_hangul[32 * 178 + (lead - 0xA1) * 84 + t + 1]
    else
        local row = cp949_row_chars[lead]
        ch = row and row[trail - 0xA0]
        if ch == "\0" then
            ch = nil
        end
    end
    return ch
end

-- Converts CP949 bytes to UTF-8. Returns the text and how many bytes were shown escaped.
local function cp949_to_utf8(bytes)
    cp949_tables()
    local out, bad, i, n = {}, 0, 1, #bytes
    while i <= n do
        local b = bytes:byte(i)
        if b < 0x80 then
            out[#out + 1] = b == 0 and "\\x00" or string.char(b)
            i = i + 1
        elseif b >= 0x81 and b <= 0xFE and i < n then
            local ch = cp949_pair(b, bytes:byte(i + 1))
            if ch then
                out[#out + 1] = ch
                i = i + 2
            else -- only the lead byte is lost: the next one may start a character
                out[#out + 1] = string.format("\\x%02x", b)
                bad, i = bad + 1, i + 1
            end
        else
            out[#out + 1] = string.format("\\x%02x", b)
            bad, i = bad + 1, i + 1
        end
    end
    return table.concat(out), bad
end

-- A field's characters for its label: printable ASCII as is, the rest as \xNN.
local function printable(raw)
    return (raw:gsub("[^\32-\126]", function(c) return string.format("\\x%02x", c:byte()) end))
end

---------------------------------------------------------------------------------------------
-- Dissection of one message

local function add_head_field(tree, tvb, offset, raw, field, head)
    local key, label, at, width = field[1], field[2], field[3], field[4]
    local value = head[key]
    local item = tree:add(f[key], tvb(offset + at, width), value)
    local shown = tostring(value)
    if key == "command" then
        shown = string.format("0x%08X", value)
    end
    item:set_text(string.format("%s: %s = %s", label, printable(raw:sub(at + 1, at + width)), shown))
    local odd = head.odd[key]
    if odd == "not_hex" then
        item:add_proto_expert_info(e.not_hex,
            label .. " is not upper-case hexadecimal: the library reads it as 0")
    elseif odd == "odd" then
        item:add_proto_expert_info(e.odd_chars,
            label .. " holds a NUL (it ends the field) or characters between '9' and 'A' (skipped)")
    end
    return item
end

-- Reads the item at offset inside a body that ends at body_end, as the library does. Returns
-- a table: offset, size (8 + L), length L, raw_length (its 8 characters), odd (as hex_read
-- says), text (CP949 converted, without the final NUL), bad (bytes shown escaped), nul (a NUL
-- inside the text), overrun (it does not fit: nothing else is set but raw_length and length).
local function read_item(tvb, offset, body_end)
    local item = { offset = offset, length = 0 }
    local remaining = body_end - offset
    if remaining >= ITEM_LENGTH_SIZE then
        item.raw_length = tvb(offset, ITEM_LENGTH_SIZE):raw()
        local length, odd = hex_read(item.raw_length, 0, ITEM_LENGTH_SIZE, false)
        item.length, item.odd = signed32(length), odd
    end
    if remaining < ITEM_LENGTH_SIZE or item.length < 0 or ITEM_LENGTH_SIZE + item.length > remaining then
        item.overrun = true
        item.remaining = remaining
        return item
    end
    item.size = ITEM_LENGTH_SIZE + item.length
    local bytes = item.length > 0 and tvb(offset + ITEM_LENGTH_SIZE, item.length):raw() or ""
    local text_bytes = bytes:sub(-1) == "\0" and bytes:sub(1, -2) or bytes
    item.text, item.bad = cp949_to_utf8(text_bytes)
    item.nul = text_bytes:find("\0", 1, true) ~= nil
    return item
end

local function add_length(tree, tvb, item)
    local li = tree:add(f.item_length, tvb(item.offset, ITEM_LENGTH_SIZE), item.length)
    li:set_text(string.format("Length: %s = %d", printable(item.raw_length), item.length))
    if item.odd == "not_hex" then
        li:add_proto_expert_info(e.not_hex, "Item length is not upper-case hexadecimal: the library reads it as 0")
    elseif item.odd == "odd" then
        li:add_proto_expert_info(e.odd_chars, "Item length holds a NUL (it ends the field) or skipped characters")
    end
end

-- Adds item number index (1-based); hide: show asterisks for its text.
local function add_item(tree, tvb, item, index, hide)
    if item.overrun then
        local ti = tree:add(f.item, tvb(item.offset, item.remaining))
        ti:set_text(string.format("Item %d: overruns the body", index))
        if item.raw_length then
            add_length(ti, tvb, item)
        end
        ti:add_proto_expert_info(e.overrun, string.format(
            "Item %d needs %d bytes, %d are left in the body: the library keeps the %d items before it",
            index, ITEM_LENGTH_SIZE + math.max(item.length, 0), item.remaining, index - 1))
        return
    end
    local shown = hide and "********" or item.text
    local ti = tree:add(f.item, tvb(item.offset, item.size))
    ti:set_text(string.format("Item %d: %s (length %d)", index, shown, item.length))
    add_length(ti, tvb, item)
    local xi
    if item.length > 0 then
        xi = ti:add(f.item_text, tvb(item.offset + ITEM_LENGTH_SIZE, item.length), shown)
    else
        xi = ti:add(f.item_text, shown)
    end
    if hide then
        xi:append_text(" (hidden; the preference \"Show the authentication key\" shows it)")
        return
    end
    if item.nul then
        xi:add_proto_expert_info(e.nul_inside, "NUL inside the text: the host sees only what comes before it")
    end
    if item.bad > 0 then
        xi:add_proto_expert_info(e.not_cp949, string.format("%d bytes are not CP949 text: shown as \\xNN", item.bad))
    end
end

-- The ranges of the ports preference ("5000,6000-6010") as {low, high} pairs.
local function port_ranges()
    local ranges = {}
    for part in tostring(orvsock.prefs.ports or ""):gmatch("[^,%s]+") do
        local low, high = part:match("^(%d+)%-(%d+)$")
        low = tonumber(low or part)
        high = tonumber(high or low)
        if low and high and low >= 1 and low <= high and high <= 65535 then
            ranges[#ranges + 1] = { low, high }
        end
    end
    return ranges
end

-- The ranges in use, set when the preferences change.
local server_ranges = {}

local function server_port(port)
    for _, range in ipairs(server_ranges) do
        if port >= range[1] and port <= range[2] then
            return true
        end
    end
    return false
end

-- Dissects the message of head.size bytes at offset. Returns a short text for the Info column
-- and the message's tree.
local function dissect_message(tvb, pinfo, root, offset, head, raw)
    local tree = root:add(orvsock, tvb(offset, head.size))
    local name = command_name(head.command, server_port(pinfo.src_port))
    tree:append_text(", " .. name)

    local items = {}
    for _, field in ipairs(HEAD_FIELDS) do
        items[field[1]] = add_head_field(tree, tvb, offset, raw, field, head)
    end
    items.command:append_text(" (" .. name .. ")")
    tree:add(f.command_name, tvb(offset + 2, 8), name):set_generated()
    tree:add(f.code, tvb(offset + 2, 8), head.command % 16777216):set_generated()
    tree:add(f.message_length, tvb(offset, head.size), head.size):set_generated()
    if head.type ~= 1 and head.odd.type == nil then
        items.type:add_proto_expert_info(e.unusual_type, "The system always sends type 1 (not checked on receipt)")
    end

    local prefix = ""
    if head.refused then
        tree:add_proto_expert_info(e.refused, "Refused: " .. head.refused)
        items.command:append_text(" [refused]")
        prefix = "Refused "
        if head.size > HEAD_SIZE and head.item_count == 0 then
            tree:add(f.body, tvb(offset + HEAD_SIZE, head.size - HEAD_SIZE)):append_text(" (not read by the library)")
        end
        if head.size == HEAD_SIZE or head.item_count == 0 then
            return prefix .. name, tree
        end
        -- The items of a refused message, for what they tell.
    end
    if head.too_long then
        items.body_length:add_proto_expert_info(e.too_long, string.format(
            "Refused: body of %d bytes, the library accepts at most %d and drops the connection",
            head.body_length, MAX_BODY))
        return "Refused " .. name .. " (body too long)", tree
    end
    if head.item_count == 0 then
        return name, tree
    end

    -- The body: item_count items inside body_length bytes.
    local body_end = offset + HEAD_SIZE + head.body_length
    local position = offset + HEAD_SIZE
    local decoded = {}
    for _ = 1, head.item_count do
        local item = read_item(tvb, position, body_end)
        decoded[#decoded + 1] = item
        if item.overrun then
            break
        end
        position = position + item.size
    end
    local overrun = decoded[#decoded].overrun
    local texts = {}
    if head.command == CMD_LOGIN then
        -- Items come in threes: a line, its caller-id flag ("1" or "0") and its SMS flag.
        for first = 1, #decoded, 3 do
            local group = {}
            for k = first, math.min(first + 2, #decoded) do
                if not decoded[k].overrun then
                    group[#group + 1] = decoded[k]
                end
            end
            local parent = tree
            if #group > 0 then
                local last = group[#group]
                parent = tree:add(f.line, tvb(group[1].offset, last.offset + last.size - group[1].offset),
                    group[1].text)
                parent:set_text("Line: " .. group[1].text)
                if group[2] then
                    parent:add(f.line_cid, tvb(group[2].offset, group[2].size), group[2].text):set_generated()
                    parent:append_text(", caller-id " .. group[2].text)
                end
                if group[3] then
                    parent:add(f.line_sms, tvb(group[3].offset, group[3].size), group[3].text):set_generated()
                    parent:append_text(", SMS " .. group[3].text)
                end
                texts[#texts + 1] = group[1].text
            end
            for k = first, math.min(first + 2, #decoded) do
                add_item(parent, tvb, decoded[k], k, false)
            end
        end
    else
        local hide = head.command == CMD_AUTH and not orvsock.prefs.show_key
        for k, item in ipairs(decoded) do
            add_item(tree, tvb, item, k, hide)
            if not item.overrun then
                texts[#texts + 1] = hide and "********" or item.text
            end
        end
        if head.command == CMD_AUTH and decoded[1] and not decoded[1].overrun then
            tree:add(f.auth_key, tvb(decoded[1].offset, decoded[1].size), texts[1]):set_generated()
        end
    end
    if overrun then
        tree:append_text(" [item overruns the body]")
    elseif position < body_end then
        tree:add(f.skipped, tvb(position, body_end - position)):add_proto_expert_info(e.trailing,
            string.format("%d bytes after the last item: the library ignores them", body_end - position))
    end

    local info = name
    if head.command == CMD_LOGIN then
        info = string.format("%s (%d line%s)", name, #texts, #texts == 1 and "" or "s")
    elseif #texts > 0 then
        info = name .. ": " .. table.concat(texts, " | ")
    end
    if overrun then
        info = info .. " [item overruns the body]"
    end
    return prefix .. info, tree
end

---------------------------------------------------------------------------------------------
-- The stream

-- Dissects every message in tvb; asks TCP for more data when the last one is cut off.
local function dissect_stream(tvb, pinfo, root)
    local total = tvb:len()
    local offset = 0
    local infos = {}
    while offset < total do
        if total - offset < HEAD_SIZE then
            pinfo.desegment_offset = offset
            pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
            break
        end
        local raw = tvb(offset, HEAD_SIZE):raw()
        local head = parse_head(raw)
        if total - offset < head.size then
            pinfo.desegment_offset = offset
            pinfo.desegment_len = offset + head.size - total
            break
        end
        local info, tree = dissect_message(tvb, pinfo, root, offset, head, raw)
        infos[#infos + 1] = info
        offset = offset + head.size
        if head.lost then
            -- Where the next message starts is not known: look for a head.
            local data = tvb:raw(offset, total - offset)
            local skip = 0
            while skip < #data and not head_shaped(data, skip) and not head_prefix(data, skip) do
                skip = skip + 1
            end
            if skip > 0 then
                tree:set_len(head.size + skip)
                tree:add(f.skipped, tvb(offset, skip)):add_proto_expert_info(e.resync,
                    string.format("%d bytes skipped to the next head", skip))
                offset = offset + skip
            end
        end
    end
    if #infos > 0 then
        pinfo.cols.protocol = "OrvSock"
        pinfo.cols.info = table.concat(infos, ", ")
    end
    return total
end

function orvsock.dissector(tvb, pinfo, root)
    return dissect_stream(tvb, pinfo, root)
end

-- Recognises the head's shape on any port and keeps the rest of the connection.
local function heuristic(tvb, pinfo, root)
    local n = tvb:len()
    local raw = tvb:raw(0, n < HEAD_SIZE and n or HEAD_SIZE)
    if n >= HEAD_SIZE then
        if not head_shaped(raw, 0) then
            return false
        end
    else
        -- The start of a head that TCP cut: type, command and more, all digits.
        if n < 10 or not head_prefix(raw, 0) or tonumber(raw:sub(3, 10), 16) == 0 then
            return false
        end
    end
    pinfo.conversation = orvsock
    dissect_stream(tvb, pinfo, root)
    return true
end

---------------------------------------------------------------------------------------------
-- Registration

local tcp_port = DissectorTable.get("tcp.port")
local registered = {}

function orvsock.prefs_changed()
    for _, port in ipairs(registered) do
        tcp_port:remove(port, orvsock)
    end
    registered = {}
    server_ranges = port_ranges()
    for _, range in ipairs(server_ranges) do
        for port = range[1], range[2] do
            tcp_port:add(port, orvsock)
            registered[#registered + 1] = port
        end
    end
end

tcp_port:add_for_decode_as(orvsock)
orvsock:register_heuristic("tcp", heuristic)

---------------------------------------------------------------------------------------------
-- CP949 tables, written by make-cp949-table.py from Python's cp949 codec.
-- BEGIN CP949 TABLE
cp949_ks_hangul_bits = [[
C9E0FF7C880DC0C8801408880000C9A0DE78880DC0E980DC48880500C9A9D60C8A0D4088804C0C880D408880500C9E1D
60C8800C08000100C880D008880000C9C0D408000000C9A0D62E8A0DC4C880DC0C0800000000000E880DC0C800940888
01848000000CA80D70C0800C0C0000408880C408000000C881D6080800C0C880C808880C008000000CAA1D440000000C
880D40E9E0DF5C880DC0C8808400000000D8B0DC1C880DC0C880CC88800000C8A0D43888008000000008880D00C88054
0C980D40800008080000008880C00C080C40C8E0D628880000C8A0D42E9F1DF1C880DC080000000000000E9B0D52C880
DC088800C08800000C9A8D54888000080000808880D008000000C880D408000080800004088805408880840C9A0D4080
00000C980DE0C880DC1C880DC000000000000000C8B0DC1C880DC080000800000000C880040808000080000008800000
0000000C881840000000080000008880C400000000C980D008880C008880D40C880DE3C880DC0C8001400000000C880D
C1C880D40C880DC08800500C880D40880004000000808880D408880540C880D4080000808000000C880940C880D40C88
0D660000000C880D40CBE0D65C880DE0C0800400000000C8A0D61C880DC0C8801D08000000D8A0D4088000C000000008
8805408880500E9E0D45888050080000008880000888090088809000000000C9A0DD4F9F0D44C880DC4C800400000000
0C9A0D60C980DC0C8805C48800000E880D4088000808000080C880C008800000C9E0D4680800808000000C8800408880
940C880D000000000C8A0D70C8A0DC1C880DC0C0008000000000C9809C08000040C000DC00000000C880C40000000000
0000080000008000040C88094000000000000000000000080000408880C000000000C880D40D9E0DC4C880DC0C880D40
8880840F9B0DC2C880DC0C880DC08880040E8A0D44C88004088809808880D00C880D40C980D568000080C880840C880D
40C080940C8C0D400000000C981D42D880CC1C880CC000000400000000C8A0CC0888000000000000800000C9A0C40C80
008080000808880C008000000C880C408000080800000088000000000040C8A1C008880800C880D40CEE1DC6C880DC0C
890D458880400CDE0FEAC880D40E8B0FC78880D80C8E9D50C880DC0C800940C880D40C880D40C8E0D40C880CC0C880C4
0C880D40C880D50C882D7F8880900C8E1DE2CBA0DE0C880DC0CA808408880000C8A0D60C880D408880CC08000000C8A0
D71C08054080000C08880D40C800040C8E0D4080000808000000C880D008880800C880D400000000C9A0D66CA90DC0C8
80DC088000400000000C880DC0800004080000800000000C880D50C08008080000808880C000000040C880C4080000C0
00000008000000800000080009400000000C880C61CA80DE0C880DC08A808400000000C880DC0C880D40880008088000
40C880D40888004000000008880D408000800C880D40800008088000008880D408880840C880D400000000C9C0D40C88
0D40C880DC0C0000400000000C980DC0C880D408880DC08000000C880D40C880840800004080800008000000C880D408
8800408000040C880D408880800C880C400000000C880D40C8C0DC0C880DC080000400000000C8A0DC0C880D40880008
08800000C880D428800000800000088001408000000C880D4080000808000000C880C408880840C9A0D008880C00C880
D40E8A0DC4C880DC0C0000000000000C880DC0C880D408880CC08080500C880D408000040000000088000008880500C9
A0D4080000400000000888090088809408880D000000000C880D40C884D40C880DC080000400000000C8A0D40C880D40
C880DC08880400C884D44C880140C800140C8805408880500C8849408880840C880040C880D40C880940CBC0D448880C
40C880D40
]]
cp949_rows = {
    [0xA1] = "　、。·‥…¨〃­―∥＼∼‘’“”〔〕〈〉《》「」『』【】±×÷≠≤≥∞∴°′″℃Å￠￡￥♂♀∠⊥⌒∂∇≡≒§※☆★○●◎◇◆□■△▲▽▼→←↑↓↔〓≪≫√∽∝∵∫∬∈∋⊆⊇⊂⊃∪∩∧∨￢",
    [0xA2] = "⇒⇔∀∃´～ˇ˘˝˚˙¸˛¡¿ː∮∑∏¤℉‰◁◀▷▶♤♠♡♥♧♣⊙◈▣◐◑▒▤▥▨▧▦▩♨☏☎☜☞¶†‡↕↗↙↖↘♭♩♪♬㉿㈜№㏇™㏂㏘℡€®\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000",
    [0xA3] = "！＂＃＄％＆＇（）＊＋，－．／０１２３４５６７８９：；＜＝＞？＠ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯＰＱＲＳＴＵＶＷＸＹＺ［￦］＾＿｀ａｂｃｄｅｆｇｈｉｊｋｌｍｎｏｐｑｒｓｔｕｖｗｘｙｚ｛｜｝￣",
    [0xA4] = "ㄱㄲㄳㄴㄵㄶㄷㄸㄹㄺㄻㄼㄽㄾㄿㅀㅁㅂㅃㅄㅅㅆㅇㅈㅉㅊㅋㅌㅍㅎㅏㅐㅑㅒㅓㅔㅕㅖㅗㅘㅙㅚㅛㅜㅝㅞㅟㅠㅡㅢㅣㅤㅥㅦㅧㅨㅩㅪㅫㅬㅭㅮㅯㅰㅱㅲㅳㅴㅵㅶㅷㅸㅹㅺㅻㅼㅽㅾㅿㆀㆁㆂㆃㆄㆅㆆㆇㆈㆉㆊㆋㆌㆍㆎ",
    [0xA5] = "ⅰⅱⅲⅳⅴⅵⅶⅷⅸⅹ\000\000\000\000\000ⅠⅡⅢⅣⅤⅥⅦⅧⅨⅩ\000\000\000\000\000\000\000ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ\000\000\000\000\000\000\000\000αβγδεζηθικλμνξοπρστυφχψω\000\000\000\000\000\000",
    [0xA6] = "─│┌┐┘└├┬┤┴┼━┃┏┓┛┗┣┳┫┻╋┠┯┨┷┿┝┰┥┸╂┒┑┚┙┖┕┎┍┞┟┡┢┦┧┩┪┭┮┱┲┵┶┹┺┽┾╀╁╃╄╅╆╇╈╉╊\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000",
    [0xA7] = "㎕㎖㎗ℓ㎘㏄㎣㎤㎥㎦㎙㎚㎛㎜㎝㎞㎟㎠㎡㎢㏊㎍㎎㎏㏏㎈㎉㏈㎧㎨㎰㎱㎲㎳㎴㎵㎶㎷㎸㎹㎀㎁㎂㎃㎄㎺㎻㎼㎽㎾㎿㎐㎑㎒㎓㎔Ω㏀㏁㎊㎋㎌㏖㏅㎭㎮㎯㏛㎩㎪㎫㎬㏝㏐㏓㏃㏉㏜㏆\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000",
    [0xA8] = "ÆÐªĦ\000Ĳ\000ĿŁØŒºÞŦŊ\000㉠㉡㉢㉣㉤㉥㉦㉧㉨㉩㉪㉫㉬㉭㉮㉯㉰㉱㉲㉳㉴㉵㉶㉷㉸㉹㉺㉻ⓐⓑⓒⓓⓔⓕⓖⓗⓘⓙⓚⓛⓜⓝⓞⓟⓠⓡⓢⓣⓤⓥⓦⓧⓨⓩ①②③④⑤⑥⑦⑧⑨⑩⑪⑫⑬⑭⑮½⅓⅔¼¾⅛⅜⅝⅞",
    [0xA9] = "æđðħıĳĸŀłøœßþŧŋŉ㈀㈁㈂㈃㈄㈅㈆㈇㈈㈉㈊㈋㈌㈍㈎㈏㈐㈑㈒㈓㈔㈕㈖㈗㈘㈙㈚㈛⒜⒝⒞⒟⒠⒡⒢⒣⒤⒥⒦⒧⒨⒩⒪⒫⒬⒭⒮⒯⒰⒱⒲⒳⒴⒵⑴⑵⑶⑷⑸⑹⑺⑻⑼⑽⑾⑿⒀⒁⒂¹²³⁴ⁿ₁₂₃₄",
    [0xAA] = "ぁあぃいぅうぇえぉおかがきぎくぐけげこごさざしじすずせぜそぞただちぢっつづてでとどなにぬねのはばぱひびぴふぶぷへべぺほぼぽまみむめもゃやゅゆょよらりるれろゎわゐゑをん\000\000\000\000\000\000\000\000\000\000\000",
    [0xAB] = "ァアィイゥウェエォオカガキギクグケゲコゴサザシジスズセゼソゾタダチヂッツヅテデトドナニヌネノハバパヒビピフブプヘベペホボポマミムメモャヤュユョヨラリルレロヮワヰヱヲンヴヵヶ\000\000\000\000\000\000\000\000",
    [0xAC] = "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000абвгдеёжзийклмнопрстуфхцчшщъыьэюя\000\000\000\000\000\000\000\000\000\000\000\000\000",
    [0xCA] = "伽佳假價加可呵哥嘉嫁家暇架枷柯歌珂痂稼苛茄街袈訶賈跏軻迦駕刻却各恪慤殼珏脚覺角閣侃刊墾奸姦干幹懇揀杆柬桿澗癎看磵稈竿簡肝艮艱諫間乫喝曷渴碣竭葛褐蝎鞨勘坎堪嵌感憾戡敢柑橄減甘疳監瞰紺邯鑑鑒龕",
    [0xCB] = "匣岬甲胛鉀閘剛堈姜岡崗康强彊慷江畺疆糠絳綱羌腔舡薑襁講鋼降鱇介价個凱塏愷愾慨改槪漑疥皆盖箇芥蓋豈鎧開喀客坑更粳羹醵倨去居巨拒据據擧渠炬祛距踞車遽鉅鋸乾件健巾建愆楗腱虔蹇鍵騫乞傑杰桀儉劍劒檢",
    [0xCC] = "瞼鈐黔劫怯迲偈憩揭擊格檄激膈覡隔堅牽犬甄絹繭肩見譴遣鵑抉決潔結缺訣兼慊箝謙鉗鎌京俓倞傾儆勁勍卿坰境庚徑慶憬擎敬景暻更梗涇炅烱璟璥瓊痙硬磬竟競絅經耕耿脛莖警輕逕鏡頃頸驚鯨係啓堺契季屆悸戒桂械",
    [0xCD] = "棨溪界癸磎稽系繫繼計誡谿階鷄古叩告呱固姑孤尻庫拷攷故敲暠枯槁沽痼皐睾稿羔考股膏苦苽菰藁蠱袴誥賈辜錮雇顧高鼓哭斛曲梏穀谷鵠困坤崑昆梱棍滾琨袞鯤汨滑骨供公共功孔工恐恭拱控攻珙空蚣貢鞏串寡戈果瓜",
    [0xCE] = "科菓誇課跨過鍋顆廓槨藿郭串冠官寬慣棺款灌琯瓘管罐菅觀貫關館刮恝括适侊光匡壙廣曠洸炚狂珖筐胱鑛卦掛罫乖傀塊壞怪愧拐槐魁宏紘肱轟交僑咬喬嬌嶠巧攪敎校橋狡皎矯絞翹膠蕎蛟較轎郊餃驕鮫丘久九仇俱具勾",
    [0xCF] = "區口句咎嘔坵垢寇嶇廐懼拘救枸柩構歐毆毬求溝灸狗玖球瞿矩究絿耉臼舅舊苟衢謳購軀逑邱鉤銶駒驅鳩鷗龜國局菊鞠鞫麴君窘群裙軍郡堀屈掘窟宮弓穹窮芎躬倦券勸卷圈拳捲權淃眷厥獗蕨蹶闕机櫃潰詭軌饋句晷歸貴",
    [0xD0] = "鬼龜叫圭奎揆槻珪硅窺竅糾葵規赳逵閨勻均畇筠菌鈞龜橘克剋劇戟棘極隙僅劤勤懃斤根槿瑾筋芹菫覲謹近饉契今妗擒昑檎琴禁禽芩衾衿襟金錦伋及急扱汲級給亘兢矜肯企伎其冀嗜器圻基埼夔奇妓寄岐崎己幾忌技旗旣",
    [0xD1] = "朞期杞棋棄機欺氣汽沂淇玘琦琪璂璣畸畿碁磯祁祇祈祺箕紀綺羈耆耭肌記譏豈起錡錤飢饑騎騏驥麒緊佶吉拮桔金喫儺喇奈娜懦懶拏拿癩羅蘿螺裸邏那樂洛烙珞落諾酪駱亂卵暖欄煖爛蘭難鸞捏捺南嵐枏楠湳濫男藍襤拉",
    [0xD2] = "納臘蠟衲囊娘廊朗浪狼郎乃來內奈柰耐冷女年撚秊念恬拈捻寧寗努勞奴弩怒擄櫓爐瑙盧老蘆虜路露駑魯鷺碌祿綠菉錄鹿論壟弄濃籠聾膿農惱牢磊腦賂雷尿壘屢樓淚漏累縷陋嫩訥杻紐勒肋凜凌稜綾能菱陵尼泥匿溺多茶",
    [0xD3] = "丹亶但單團壇彖斷旦檀段湍短端簞緞蛋袒鄲鍛撻澾獺疸達啖坍憺擔曇淡湛潭澹痰聃膽蕁覃談譚錟沓畓答踏遝唐堂塘幢戇撞棠當糖螳黨代垈坮大對岱帶待戴擡玳臺袋貸隊黛宅德悳倒刀到圖堵塗導屠島嶋度徒悼挑掉搗桃",
    [0xD4] = "棹櫂淘渡滔濤燾盜睹禱稻萄覩賭跳蹈逃途道都鍍陶韜毒瀆牘犢獨督禿篤纛讀墩惇敦旽暾沌焞燉豚頓乭突仝冬凍動同憧東桐棟洞潼疼瞳童胴董銅兜斗杜枓痘竇荳讀豆逗頭屯臀芚遁遯鈍得嶝橙燈登等藤謄鄧騰喇懶拏癩羅",
    [0xD5] = "蘿螺裸邏樂洛烙珞絡落諾酪駱丹亂卵欄欒瀾爛蘭鸞剌辣嵐擥攬欖濫籃纜藍襤覽拉臘蠟廊朗浪狼琅瑯螂郞來崍徠萊冷掠略亮倆兩凉梁樑粮粱糧良諒輛量侶儷勵呂廬慮戾旅櫚濾礪藜蠣閭驢驪麗黎力曆歷瀝礫轢靂憐戀攣漣",
    [0xD6] = "煉璉練聯蓮輦連鍊冽列劣洌烈裂廉斂殮濂簾獵令伶囹寧岺嶺怜玲笭羚翎聆逞鈴零靈領齡例澧禮醴隷勞怒撈擄櫓潞瀘爐盧老蘆虜路輅露魯鷺鹵碌祿綠菉錄鹿麓論壟弄朧瀧瓏籠聾儡瀨牢磊賂賚賴雷了僚寮廖料燎療瞭聊蓼",
    [0xD7] = "遼鬧龍壘婁屢樓淚漏瘻累縷蔞褸鏤陋劉旒柳榴流溜瀏琉瑠留瘤硫謬類六戮陸侖倫崙淪綸輪律慄栗率隆勒肋凜凌楞稜綾菱陵俚利厘吏唎履悧李梨浬犁狸理璃異痢籬罹羸莉裏裡里釐離鯉吝潾燐璘藺躪隣鱗麟林淋琳臨霖砬",
    [0xD8] = "立笠粒摩瑪痲碼磨馬魔麻寞幕漠膜莫邈万卍娩巒彎慢挽晩曼滿漫灣瞞萬蔓蠻輓饅鰻唜抹末沫茉襪靺亡妄忘忙望網罔芒茫莽輞邙埋妹媒寐昧枚梅每煤罵買賣邁魅脈貊陌驀麥孟氓猛盲盟萌冪覓免冕勉棉沔眄眠綿緬面麵滅",
    [0xD9] = "蔑冥名命明暝椧溟皿瞑茗蓂螟酩銘鳴袂侮冒募姆帽慕摸摹暮某模母毛牟牡瑁眸矛耗芼茅謀謨貌木沐牧目睦穆鶩歿沒夢朦蒙卯墓妙廟描昴杳渺猫竗苗錨務巫憮懋戊拇撫无楙武毋無珷畝繆舞茂蕪誣貿霧鵡墨默們刎吻問文",
    [0xDA] = "汶紊紋聞蚊門雯勿沕物味媚尾嵋彌微未梶楣渼湄眉米美薇謎迷靡黴岷悶愍憫敏旻旼民泯玟珉緡閔密蜜謐剝博拍搏撲朴樸泊珀璞箔粕縛膊舶薄迫雹駁伴半反叛拌搬攀斑槃泮潘班畔瘢盤盼磐磻礬絆般蟠返頒飯勃拔撥渤潑",
    [0xDB] = "發跋醱鉢髮魃倣傍坊妨尨幇彷房放方旁昉枋榜滂磅紡肪膀舫芳蒡蚌訪謗邦防龐倍俳北培徘拜排杯湃焙盃背胚裴裵褙賠輩配陪伯佰帛柏栢白百魄幡樊煩燔番磻繁蕃藩飜伐筏罰閥凡帆梵氾汎泛犯範范法琺僻劈壁擘檗璧癖",
    [0xDC] = "碧蘗闢霹便卞弁變辨辯邊別瞥鱉鼈丙倂兵屛幷昞昺柄棅炳甁病秉竝輧餠騈保堡報寶普步洑湺潽珤甫菩補褓譜輔伏僕匐卜宓復服福腹茯蔔複覆輹輻馥鰒本乶俸奉封峯峰捧棒烽熢琫縫蓬蜂逢鋒鳳不付俯傅剖副否咐埠夫婦",
    [0xDD] = "孚孵富府復扶敷斧浮溥父符簿缶腐腑膚艀芙莩訃負賦賻赴趺部釜阜附駙鳧北分吩噴墳奔奮忿憤扮昐汾焚盆粉糞紛芬賁雰不佛弗彿拂崩朋棚硼繃鵬丕備匕匪卑妃婢庇悲憊扉批斐枇榧比毖毗毘沸泌琵痺砒碑秕秘粃緋翡肥",
    [0xDE] = "脾臂菲蜚裨誹譬費鄙非飛鼻嚬嬪彬斌檳殯浜濱瀕牝玭貧賓頻憑氷聘騁乍事些仕伺似使俟僿史司唆嗣四士奢娑寫寺射巳師徙思捨斜斯柶査梭死沙泗渣瀉獅砂社祀祠私篩紗絲肆舍莎蓑蛇裟詐詞謝賜赦辭邪飼駟麝削數朔索",
    [0xDF] = "傘刪山散汕珊産疝算蒜酸霰乷撒殺煞薩三參杉森渗芟蔘衫揷澁鈒颯上傷像償商喪嘗孀尙峠常床庠廂想桑橡湘爽牀狀相祥箱翔裳觴詳象賞霜塞璽賽嗇塞穡索色牲生甥省笙墅壻嶼序庶徐恕抒捿敍暑曙書栖棲犀瑞筮絮緖署",
    [0xE0] = "胥舒薯西誓逝鋤黍鼠夕奭席惜昔晳析汐淅潟石碩蓆釋錫仙僊先善嬋宣扇敾旋渲煽琁瑄璇璿癬禪線繕羨腺膳船蘚蟬詵跣選銑鐥饍鮮卨屑楔泄洩渫舌薛褻設說雪齧剡暹殲纖蟾贍閃陝攝涉燮葉城姓宬性惺成星晟猩珹盛省筬",
    [0xE1] = "聖聲腥誠醒世勢歲洗稅笹細說貰召嘯塑宵小少巢所掃搔昭梳沼消溯瀟炤燒甦疏疎瘙笑篠簫素紹蔬蕭蘇訴逍遡邵銷韶騷俗屬束涑粟續謖贖速孫巽損蓀遜飡率宋悚松淞訟誦送頌刷殺灑碎鎖衰釗修受嗽囚垂壽嫂守岫峀帥愁",
    [0xE2] = "戍手授搜收數樹殊水洙漱燧狩獸琇璲瘦睡秀穗竪粹綏綬繡羞脩茱蒐蓚藪袖誰讐輸遂邃酬銖銹隋隧隨雖需須首髓鬚叔塾夙孰宿淑潚熟琡璹肅菽巡徇循恂旬栒楯橓殉洵淳珣盾瞬筍純脣舜荀蓴蕣詢諄醇錞順馴戌術述鉥崇崧",
    [0xE3] = "嵩瑟膝蝨濕拾習褶襲丞乘僧勝升承昇繩蠅陞侍匙嘶始媤尸屎屍市弑恃施是時枾柴猜矢示翅蒔蓍視試詩諡豕豺埴寔式息拭植殖湜熄篒蝕識軾食飾伸侁信呻娠宸愼新晨燼申神紳腎臣莘薪藎蜃訊身辛辰迅失室實悉審尋心沁",
    [0xE4] = "沈深瀋甚芯諶什十拾雙氏亞俄兒啞娥峨我牙芽莪蛾衙訝阿雅餓鴉鵝堊岳嶽幄惡愕握樂渥鄂鍔顎鰐齷安岸按晏案眼雁鞍顔鮟斡謁軋閼唵岩巖庵暗癌菴闇壓押狎鴨仰央怏昻殃秧鴦厓哀埃崖愛曖涯碍艾隘靄厄扼掖液縊腋額",
    [0xE5] = "櫻罌鶯鸚也倻冶夜惹揶椰爺耶若野弱掠略約若葯蒻藥躍亮佯兩凉壤孃恙揚攘敭暘梁楊樣洋瀁煬痒瘍禳穰糧羊良襄諒讓釀陽量養圄御於漁瘀禦語馭魚齬億憶抑檍臆偃堰彦焉言諺孼蘖俺儼嚴奄掩淹嶪業円予余勵呂女如廬",
    [0xE6] = "旅歟汝濾璵礖礪與艅茹輿轝閭餘驪麗黎亦力域役易曆歷疫繹譯轢逆驛嚥堧姸娟宴年延憐戀捐挻撚椽沇沿涎涓淵演漣烟然煙煉燃燕璉硏硯秊筵緣練縯聯衍軟輦蓮連鉛鍊鳶列劣咽悅涅烈熱裂說閱厭廉念捻染殮炎焰琰艶苒",
    [0xE7] = "簾閻髥鹽曄獵燁葉令囹塋寧嶺嶸影怜映暎楹榮永泳渶潁濚瀛瀯煐營獰玲瑛瑩瓔盈穎纓羚聆英詠迎鈴鍈零霙靈領乂倪例刈叡曳汭濊猊睿穢芮藝蘂禮裔詣譽豫醴銳隸霓預五伍俉傲午吾吳嗚塢墺奧娛寤悟惡懊敖旿晤梧汚澳",
    [0xE8] = "烏熬獒筽蜈誤鰲鼇屋沃獄玉鈺溫瑥瘟穩縕蘊兀壅擁瓮甕癰翁邕雍饔渦瓦窩窪臥蛙蝸訛婉完宛梡椀浣玩琓琬碗緩翫脘腕莞豌阮頑曰往旺枉汪王倭娃歪矮外嵬巍猥畏了僚僥凹堯夭妖姚寥寮尿嶢拗搖撓擾料曜樂橈燎燿瑤療",
    [0xE9] = "窈窯繇繞耀腰蓼蟯要謠遙遼邀饒慾欲浴縟褥辱俑傭冗勇埇墉容庸慂榕涌湧溶熔瑢用甬聳茸蓉踊鎔鏞龍于佑偶優又友右宇寓尤愚憂旴牛玗瑀盂祐禑禹紆羽芋藕虞迂遇郵釪隅雨雩勖彧旭昱栯煜稶郁頊云暈橒殞澐熉耘芸蕓",
    [0xEA] = "運隕雲韻蔚鬱亐熊雄元原員圓園垣媛嫄寃怨愿援沅洹湲源爰猿瑗苑袁轅遠阮院願鴛月越鉞位偉僞危圍委威尉慰暐渭爲瑋緯胃萎葦蔿蝟衛褘謂違韋魏乳侑儒兪劉唯喩孺宥幼幽庾悠惟愈愉揄攸有杻柔柚柳楡楢油洧流游溜",
    [0xEB] = "濡猶猷琉瑜由留癒硫紐維臾萸裕誘諛諭踰蹂遊逾遺酉釉鍮類六堉戮毓肉育陸倫允奫尹崙淪潤玧胤贇輪鈗閏律慄栗率聿戎瀜絨融隆垠恩慇殷誾銀隱乙吟淫蔭陰音飮揖泣邑凝應膺鷹依倚儀宜意懿擬椅毅疑矣義艤薏蟻衣誼",
    [0xEC] = "議醫二以伊利吏夷姨履已弛彛怡易李梨泥爾珥理異痍痢移罹而耳肄苡荑裏裡貽貳邇里離飴餌匿溺瀷益翊翌翼謚人仁刃印吝咽因姻寅引忍湮燐璘絪茵藺蚓認隣靭靷鱗麟一佚佾壹日溢逸鎰馹任壬妊姙恁林淋稔臨荏賃入卄",
    [0xED] = "立笠粒仍剩孕芿仔刺咨姉姿子字孜恣慈滋炙煮玆瓷疵磁紫者自茨蔗藉諮資雌作勺嚼斫昨灼炸爵綽芍酌雀鵲孱棧殘潺盞岑暫潛箴簪蠶雜丈仗匠場墻壯奬將帳庄張掌暲杖樟檣欌漿牆狀獐璋章粧腸臟臧莊葬蔣薔藏裝贓醬長",
    [0xEE] = "障再哉在宰才材栽梓渽滓災縡裁財載齋齎爭箏諍錚佇低儲咀姐底抵杵楮樗沮渚狙猪疽箸紵苧菹著藷詛貯躇這邸雎齟勣吊嫡寂摘敵滴狄炙的積笛籍績翟荻謫賊赤跡蹟迪迹適鏑佃佺傳全典前剪塡塼奠專展廛悛戰栓殿氈澱",
    [0xEF] = "煎琠田甸畑癲筌箋箭篆纏詮輾轉鈿銓錢鐫電顚顫餞切截折浙癤竊節絶占岾店漸点粘霑鮎點接摺蝶丁井亭停偵呈姃定幀庭廷征情挺政整旌晶晸柾楨檉正汀淀淨渟湞瀞炡玎珽町睛碇禎程穽精綎艇訂諪貞鄭酊釘鉦鋌錠霆靖",
    [0xF0] = "靜頂鼎制劑啼堤帝弟悌提梯濟祭第臍薺製諸蹄醍除際霽題齊俎兆凋助嘲弔彫措操早晁曺曹朝條棗槽漕潮照燥爪璪眺祖祚租稠窕粗糟組繰肇藻蚤詔調趙躁造遭釣阻雕鳥族簇足鏃存尊卒拙猝倧宗從悰慫棕淙琮種終綜縱腫",
    [0xF1] = "踪踵鍾鐘佐坐左座挫罪主住侏做姝胄呪周嗾奏宙州廚晝朱柱株注洲湊澍炷珠疇籌紂紬綢舟蛛註誅走躊輳週酎酒鑄駐竹粥俊儁准埈寯峻晙樽浚準濬焌畯竣蠢逡遵雋駿茁中仲衆重卽櫛楫汁葺增憎曾拯烝甑症繒蒸證贈之只",
    [0xF2] = "咫地址志持指摯支旨智枝枳止池沚漬知砥祉祗紙肢脂至芝芷蜘誌識贄趾遲直稙稷織職唇嗔塵振搢晉晋桭榛殄津溱珍瑨璡畛疹盡眞瞋秦縉縝臻蔯袗診賑軫辰進鎭陣陳震侄叱姪嫉帙桎瓆疾秩窒膣蛭質跌迭斟朕什執潗緝輯",
    [0xF3] = "鏶集徵懲澄且侘借叉嗟嵯差次此磋箚茶蹉車遮捉搾着窄錯鑿齪撰澯燦璨瓚竄簒纂粲纘讚贊鑽餐饌刹察擦札紮僭參塹慘慙懺斬站讒讖倉倡創唱娼廠彰愴敞昌昶暢槍滄漲猖瘡窓脹艙菖蒼債埰寀寨彩採砦綵菜蔡采釵冊柵策",
    [0xF4] = "責凄妻悽處倜刺剔尺慽戚拓擲斥滌瘠脊蹠陟隻仟千喘天川擅泉淺玔穿舛薦賤踐遷釧闡阡韆凸哲喆徹撤澈綴輟轍鐵僉尖沾添甛瞻簽籤詹諂堞妾帖捷牒疊睫諜貼輒廳晴淸聽菁請靑鯖切剃替涕滯締諦逮遞體初剿哨憔抄招梢",
    [0xF5] = "椒楚樵炒焦硝礁礎秒稍肖艸苕草蕉貂超酢醋醮促囑燭矗蜀觸寸忖村邨叢塚寵悤憁摠總聰蔥銃撮催崔最墜抽推椎楸樞湫皺秋芻萩諏趨追鄒酋醜錐錘鎚雛騶鰍丑畜祝竺筑築縮蓄蹙蹴軸逐春椿瑃出朮黜充忠沖蟲衝衷悴膵萃",
    [0xF6] = "贅取吹嘴娶就炊翠聚脆臭趣醉驟鷲側仄厠惻測層侈値嗤峙幟恥梔治淄熾痔痴癡稚穉緇緻置致蚩輜雉馳齒則勅飭親七柒漆侵寢枕沈浸琛砧針鍼蟄秤稱快他咤唾墮妥惰打拖朶楕舵陀馱駝倬卓啄坼度托拓擢晫柝濁濯琢琸託",
    [0xF7] = "鐸呑嘆坦彈憚歎灘炭綻誕奪脫探眈耽貪塔搭榻宕帑湯糖蕩兌台太怠態殆汰泰笞胎苔跆邰颱宅擇澤撑攄兎吐土討慟桶洞痛筒統通堆槌腿褪退頹偸套妬投透鬪慝特闖坡婆巴把播擺杷波派爬琶破罷芭跛頗判坂板版瓣販辦鈑",
    [0xF8] = "阪八叭捌佩唄悖敗沛浿牌狽稗覇貝彭澎烹膨愎便偏扁片篇編翩遍鞭騙貶坪平枰萍評吠嬖幣廢弊斃肺蔽閉陛佈包匍匏咆哺圃布怖抛抱捕暴泡浦疱砲胞脯苞葡蒲袍褒逋鋪飽鮑幅暴曝瀑爆輻俵剽彪慓杓標漂瓢票表豹飇飄驃",
    [0xF9] = "品稟楓諷豊風馮彼披疲皮被避陂匹弼必泌珌畢疋筆苾馝乏逼下何厦夏廈昰河瑕荷蝦賀遐霞鰕壑學虐謔鶴寒恨悍旱汗漢澣瀚罕翰閑閒限韓割轄函含咸啣喊檻涵緘艦銜陷鹹合哈盒蛤閤闔陜亢伉姮嫦巷恒抗杭桁沆港缸肛航",
    [0xFA] = "行降項亥偕咳垓奚孩害懈楷海瀣蟹解該諧邂駭骸劾核倖幸杏荇行享向嚮珦鄕響餉饗香噓墟虛許憲櫶獻軒歇險驗奕爀赫革俔峴弦懸晛泫炫玄玹現眩睍絃絢縣舷衒見賢鉉顯孑穴血頁嫌俠協夾峽挾浹狹脅脇莢鋏頰亨兄刑型",
    [0xFB] = "形泂滎瀅灐炯熒珩瑩荊螢衡逈邢鎣馨兮彗惠慧暳蕙蹊醯鞋乎互呼壕壺好岵弧戶扈昊晧毫浩淏湖滸澔濠濩灝狐琥瑚瓠皓祜糊縞胡芦葫蒿虎號蝴護豪鎬頀顥惑或酷婚昏混渾琿魂忽惚笏哄弘汞泓洪烘紅虹訌鴻化和嬅樺火畵",
    [0xFC] = "禍禾花華話譁貨靴廓擴攫確碻穫丸喚奐宦幻患換歡晥桓渙煥環紈還驩鰥活滑猾豁闊凰幌徨恍惶愰慌晃晄榥況湟滉潢煌璜皇篁簧荒蝗遑隍黃匯回廻徊恢悔懷晦會檜淮澮灰獪繪膾茴蛔誨賄劃獲宖橫鐄哮嚆孝效斅曉梟涍淆",
    [0xFD] = "爻肴酵驍侯候厚后吼喉嗅帿後朽煦珝逅勛勳塤壎焄熏燻薰訓暈薨喧暄煊萱卉喙毁彙徽揮暉煇諱輝麾休携烋畦虧恤譎鷸兇凶匈洶胸黑昕欣炘痕吃屹紇訖欠欽歆吸恰洽翕興僖凞喜噫囍姬嬉希憙憘戱晞曦熙熹熺犧禧稀羲詰",
}
-- END CP949 TABLE
