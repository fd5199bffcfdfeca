-- Quillmar Reaper Spot companion.
-- Run this script inside REAPER before using Quillmar's Reaper Spot command.
--
-- Polls ~/.quillmar/reaper_spot for signed requests written by Quillmar, inserts the named
-- audio files into the open project and answers each request with a signed response file.
-- Before every request the folder and the token file are checked (this user's, 0700 and
-- 0600, no link): in a folder another user can write into, the token may be theirs.
-- Uses only what Lua 5.3 and 5.4 share and REAPER's scripting interface.

local TITLE = "Quillmar Reaper Spot"
local TWO32 = 4294967296

local M = {}

-- Paths --------------------------------------------------------------------------------

local function path_separator()
  if type(package) == "table" and type(package.config) == "string" and #package.config > 0 then
    return package.config:sub(1, 1)
  end
  local os_name = reaper.GetOS and reaper.GetOS() or ""
  if tostring(os_name):find("Win", 1, true) then return "\\" end
  return "/"
end

local function join(left, right)
  local last = left:sub(-1)
  if last == "/" or last == "\\" then return left .. right end
  return left .. path_separator() .. right
end
M.join = join

local function home_dir()
  local home = os.getenv("HOME")
  if home == nil or home == "" then home = os.getenv("USERPROFILE") end
  if home == nil or home == "" then return nil end
  return home
end

-- The path as one shell argument: single quotes around it, each single quote inside closed,
-- escaped and reopened, so no character of the path can end the argument.
local function shell_quote(path)
  return "'" .. path:gsub("'", "'\\''") .. "'"
end
M.shell_quote = shell_quote

local function chmod(mode, path)
  if type(os.execute) ~= "function" then return end
  os.execute("chmod " .. mode .. " " .. shell_quote(path) .. " >/dev/null 2>&1")
end
M.chmod = chmod

-- "{}" placeholders filled in order.
local function fill(pattern, ...)
  local values, i = { ... }, 0
  return (pattern:gsub("{}", function()
    i = i + 1
    return tostring(values[i] == nil and "{}" or values[i])
  end))
end
M.fill = fill

-- The refusals of an exchange folder or token file that cannot be trusted (Quillmar's own).
local FOLDER_TEXTS = {
  is_link = "交换目录 {} 是一个链接，已拒绝使用",
  wrong_kind = "交换目录 {} 不是文件夹，已拒绝使用",
  other_owner = "交换目录 {} 属于另一个用户（uid {}），已拒绝使用",
  open = "交换目录 {} 的权限为 {}，其他用户也能改动其中的文件；应为 0700，已拒绝使用",
  unreadable = "无法检查交换目录 {}：{}，已拒绝使用",
}
local TOKEN_TEXTS = {
  is_link = "会话令牌文件 {} 是一个链接，已拒绝使用",
  wrong_kind = "会话令牌文件 {} 不是普通文件，已拒绝使用",
  other_owner = "会话令牌文件 {} 属于另一个用户（uid {}），已拒绝使用",
  open = "会话令牌文件 {} 的权限为 {}，其他用户也能读取；应为 0600，已拒绝使用",
  unreadable = "无法检查会话令牌文件 {}：{}，已拒绝使用",
}

-- One line a command prints, or nil.
local function command_line(command)
  if type(io.popen) ~= "function" then return nil end
  local pipe = io.popen(command)
  if pipe == nil then return nil end
  local line = pipe:read("l")
  pipe:close()
  return line
end

-- The entry itself (a link is not followed) through stat(1), GNU's options first, then
-- BSD's: { uid, mode (the permission bits), kind ("directory", "regular file", "symbolic
-- link", ...) }, or nil when neither answers (no such entry).
local function entry_status(path)
  for _, options in ipairs({ "-c '%u %a %F'", "-f '%u %Lp %HT'" }) do
    local line = command_line("stat " .. options .. " -- " .. shell_quote(path) .. " 2>/dev/null")
    local uid, mode, kind = (line or ""):match("^(%d+) (%d+) (.+)$")
    if uid then return { uid = tonumber(uid), mode = tonumber(mode, 8) % 4096, kind = kind:lower() } end
  end
  return nil
end
M.entry_status = entry_status

local own_uid = nil
local function user_id()
  if own_uid == nil then own_uid = tonumber(command_line("id -u 2>/dev/null") or "") end
  return own_uid
end

-- Why the entry may not be trusted, or nil: it must be of `kind`, this user's and closed to
-- everyone else. Windows has no such rule.
local function private_refusal(path, kind, texts)
  if path_separator() == "\\" then return nil end
  local status = entry_status(path)
  if status == nil then return fill(texts.unreadable, path, "stat") end
  if status.kind == "symbolic link" then return fill(texts.is_link, path) end
  if status.kind:sub(1, #kind) ~= kind then return fill(texts.wrong_kind, path) end
  if status.uid ~= user_id() then return fill(texts.other_owner, path, status.uid) end
  if status.mode % 64 ~= 0 then return fill(texts.open, path, string.format("%04o", status.mode)) end
  return nil
end

local function file_exists(path)
  local handle = io.open(path, "rb")
  if handle == nil then return false end
  handle:close()
  return true
end

local function read_all(path)
  local handle = io.open(path, "rb")
  if handle == nil then return nil end
  local text = handle:read("a") or ""
  handle:close()
  return text
end

local function ends_with(text, suffix)
  return #text >= #suffix and text:sub(-#suffix) == suffix
end

-- 32-bit arithmetic from floor and modulo ------------------------------------------------

local XOR8, AND8 = nil, nil

local function build_byte_tables()
  XOR8, AND8 = {}, {}
  for a = 0, 255 do
    for b = 0, 255 do
      local x, n, bit = 0, 0, 1
      local p, q = a, b
      for _ = 1, 8 do
        local pa, qb = p % 2, q % 2
        if pa ~= qb then x = x + bit end
        if pa == 1 and qb == 1 then n = n + bit end
        p, q, bit = (p - pa) / 2, (q - qb) / 2, bit * 2
      end
      XOR8[a * 256 + b + 1] = x
      AND8[a * 256 + b + 1] = n
    end
  end
end

local function bytewise(tbl, a, b)
  local result, scale = 0, 1
  for _ = 1, 4 do
    local pa, qb = a % 256, b % 256
    result = result + tbl[pa * 256 + qb + 1] * scale
    a, b, scale = (a - pa) / 256, (b - qb) / 256, scale * 256
  end
  return result
end

local function bxor(a, b) return bytewise(XOR8, a, b) end
local function band(a, b) return bytewise(AND8, a, b) end
local function bnot(a) return TWO32 - 1 - a end

local function rrot(x, n)
  local low = x % 2 ^ n
  return (x - low) / 2 ^ n + low * 2 ^ (32 - n)
end

local function shr(x, n)
  return math.floor(x / 2 ^ n)
end

-- SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104) ----------------------------------------

local K = {
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
}

local function sha256_raw(message)
  if XOR8 == nil then build_byte_tables() end
  local bit_length = #message * 8
  message = message .. "\128" .. string.rep("\0", (55 - #message) % 64)
  local length_bytes = {}
  local rest = bit_length
  for i = 8, 1, -1 do
    local byte = rest % 256
    length_bytes[i] = string.char(byte)
    rest = (rest - byte) / 256
  end
  message = message .. table.concat(length_bytes)

  local h = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 }
  local w = {}
  for chunk = 1, #message, 64 do
    for i = 0, 15 do
      local b1, b2, b3, b4 = message:byte(chunk + i * 4, chunk + i * 4 + 3)
      w[i] = ((b1 * 256 + b2) * 256 + b3) * 256 + b4
    end
    for i = 16, 63 do
      local v15, v2 = w[i - 15], w[i - 2]
      local s0 = bxor(bxor(rrot(v15, 7), rrot(v15, 18)), shr(v15, 3))
      local s1 = bxor(bxor(rrot(v2, 17), rrot(v2, 19)), shr(v2, 10))
      w[i] = (w[i - 16] + s0 + w[i - 7] + s1) % TWO32
    end
    local a, b, c, d, e, f, g, hh = h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8]
    for i = 0, 63 do
      local s1 = bxor(bxor(rrot(e, 6), rrot(e, 11)), rrot(e, 25))
      local ch = bxor(band(e, f), band(bnot(e), g))
      local t1 = (hh + s1 + ch + K[i + 1] + w[i]) % TWO32
      local s0 = bxor(bxor(rrot(a, 2), rrot(a, 13)), rrot(a, 22))
      local maj = bxor(bxor(band(a, b), band(a, c)), band(b, c))
      local t2 = (s0 + maj) % TWO32
      hh, g, f, e, d, c, b, a = g, f, e, (d + t1) % TWO32, c, b, a, (t1 + t2) % TWO32
    end
    h[1] = (h[1] + a) % TWO32
    h[2] = (h[2] + b) % TWO32
    h[3] = (h[3] + c) % TWO32
    h[4] = (h[4] + d) % TWO32
    h[5] = (h[5] + e) % TWO32
    h[6] = (h[6] + f) % TWO32
    h[7] = (h[7] + g) % TWO32
    h[8] = (h[8] + hh) % TWO32
  end
  local out = {}
  for i = 1, 8 do
    local word = h[i]
    local bytes = {}
    for j = 4, 1, -1 do
      local byte = math.floor(word % 256)
      bytes[j] = string.char(byte)
      word = (word - byte) / 256
    end
    out[i] = table.concat(bytes)
  end
  return table.concat(out)
end

local function to_hex(bytes)
  return (bytes:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

local function sha256_hex(message) return to_hex(sha256_raw(message)) end
M.sha256_hex = sha256_hex

local function xor_pad(key, pad)
  if XOR8 == nil then build_byte_tables() end
  local out = {}
  for i = 1, 64 do
    out[i] = string.char(XOR8[key:byte(i) * 256 + pad + 1])
  end
  return table.concat(out)
end

local function hmac_sha256_hex(key, message)
  if #key > 64 then key = sha256_raw(key) end
  key = key .. string.rep("\0", 64 - #key)
  local inner = sha256_raw(xor_pad(key, 0x36) .. message)
  return to_hex(sha256_raw(xor_pad(key, 0x5c) .. inner))
end
M.hmac_sha256_hex = hmac_sha256_hex

-- Equal lengths, and every byte pair XORed gives zero.
local function constant_time_equal(a, b)
  if #a ~= #b then return false end
  if XOR8 == nil then build_byte_tables() end
  local diff = 0
  for i = 1, #a do
    diff = diff + XOR8[a:byte(i) * 256 + b:byte(i) + 1]
  end
  return diff == 0
end
M.constant_time_equal = constant_time_equal

-- JSON texts -------------------------------------------------------------------------------

local function utf8_char(code)
  if code < 0x80 then return string.char(code) end
  if code < 0x800 then
    return string.char(0xC0 + math.floor(code / 0x40), 0x80 + code % 0x40)
  end
  if code < 0x10000 then
    return string.char(0xE0 + math.floor(code / 0x1000), 0x80 + math.floor(code / 0x40) % 0x40, 0x80 + code % 0x40)
  end
  return string.char(0xF0 + math.floor(code / 0x40000), 0x80 + math.floor(code / 0x1000) % 0x40,
    0x80 + math.floor(code / 0x40) % 0x40, 0x80 + code % 0x40)
end

local SIMPLE_ESCAPES = { ['"'] = '"', ["\\"] = "\\", ["/"] = "/", b = "\b", f = "\f", n = "\n", r = "\r", t = "\t" }

-- The JSON string whose opening quote is at `start`: its decoded text, or nil when it is
-- not a well-formed string.
local function decode_json_string(text, start)
  local out = {}
  local i = start + 1
  while i <= #text do
    local c = text:sub(i, i)
    if c == '"' then return table.concat(out) end
    if c == "\\" then
      local e = text:sub(i + 1, i + 1)
      if SIMPLE_ESCAPES[e] then
        out[#out + 1] = SIMPLE_ESCAPES[e]
        i = i + 2
      elseif e == "u" then
        local hex = text:sub(i + 2, i + 5)
        if not hex:match("^%x%x%x%x$") then return nil end
        local code = tonumber(hex, 16)
        i = i + 6
        if code >= 0xD800 and code <= 0xDBFF then
          local low = text:match("^\\u(%x%x%x%x)", i)
          local low_code = low and tonumber(low, 16)
          if low_code and low_code >= 0xDC00 and low_code <= 0xDFFF then
            code = 0x10000 + (code - 0xD800) * 0x400 + (low_code - 0xDC00)
            i = i + 6
          else
            code = 0xFFFD
          end
        elseif code >= 0xDC00 and code <= 0xDFFF then
          code = 0xFFFD
        end
        out[#out + 1] = utf8_char(code)
      else
        return nil
      end
    else
      out[#out + 1] = c
      i = i + 1
    end
  end
  return nil
end

-- The text value of key K: the string after "K" and a colon, decoded; nil when the key is
-- missing or its value is not a string.
local function text_value(text, key)
  local _, finish = text:find('"' .. key .. '"%s*:%s*"')
  if finish == nil then return nil end
  return decode_json_string(text, finish)
end
M.text_value = text_value

-- The number text of key K, as written; nil when missing or null.
local function number_text(text, key)
  local _, finish = text:find('"' .. key .. '"%s*:%s*')
  if finish == nil then return nil end
  local pos = finish + 1
  local digits = text:match("^%-?%d+", pos)
  if digits == nil then return nil end
  local number = digits
  pos = pos + #digits
  local fraction = text:match("^%.%d+", pos)
  if fraction then
    number = number .. fraction
    pos = pos + #fraction
  end
  local exponent = text:match("^[eE][-+]?%d+", pos)
  if exponent then number = number .. exponent end
  return number
end

local function number_value(text, key)
  local raw = number_text(text, key)
  if raw == nil then return nil end
  return tonumber(raw), raw
end

local function json_escape(value)
  return (value:gsub('[%c"\\]', function(c)
    if c == '"' then return '\\"' end
    if c == "\\" then return "\\\\" end
    if c == "\n" then return "\\n" end
    if c == "\r" then return "\\r" end
    if c == "\t" then return "\\t" end
    if c == "\b" then return "\\b" end
    if c == "\f" then return "\\f" end
    return string.format("\\u%04x", c:byte())
  end))
end
M.json_escape = json_escape

-- The shortest "%.Ng" text that reads back as the same number.
local function shortest_g(x)
  for precision = 1, 17 do
    local text = string.format("%." .. precision .. "g", x)
    if tonumber(text) == x then return text end
  end
  return string.format("%.17g", x)
end

-- A "%g" text in plain notation: the exponent folded into the digits.
local function plain_from_g(text)
  local sign, mantissa, exponent = text:match("^(%-?)([%d%.]+)[eE]([-+]?%d+)$")
  if sign == nil then return text end
  local whole, fraction = mantissa:match("^(%d*)%.?(%d*)$")
  local digits = whole .. fraction
  local point = #whole + tonumber(exponent)
  digits = digits:gsub("^0+", function(zeros)
    point = point - #zeros
    return ""
  end)
  if digits == "" then return "0" end
  local out
  if point <= 0 then
    out = "0." .. string.rep("0", -point) .. digits
  elseif point >= #digits then
    out = digits .. string.rep("0", point - #digits)
  else
    out = digits:sub(1, point) .. "." .. digits:sub(point + 1)
  end
  if out:find(".", 1, true) then out = out:gsub("0+$", ""):gsub("%.$", "") end
  return sign .. out
end

-- The number as the program writes it into signed texts: the shortest digits that read
-- back to the same double, plain notation, no fraction for integral values, 0 for -0.
local function canonical_number(x)
  if x ~= x or x == math.huge or x == -math.huge then return tostring(x) end
  if x == 0 then return "0" end
  if math.type and math.type(x) == "integer" then return string.format("%d", x) end
  return plain_from_g(shortest_g(x))
end
M.canonical_number = canonical_number

-- A number as a JSON value: integers in decimal, floats in their shortest exact form.
local function json_number(x)
  if x ~= x or x == math.huge or x == -math.huge then return "null" end
  if math.type and math.type(x) == "integer" then return string.format("%d", x) end
  if x == 0 then return "0" end
  return shortest_g(x)
end

-- Signed texts -----------------------------------------------------------------------------

local SIGNED_FIELDS = { "file", "track", "position", "mode", "name" }

local function request_canonical(text)
  local parts = { "v1|req|" .. (text_value(text, "type") or "") .. "|" .. (text_value(text, "nonce") or "") }
  for _, key in ipairs(SIGNED_FIELDS) do
    local value = text_value(text, key)
    if value == nil then
      local number, raw = number_value(text, key)
      if number ~= nil then
        value = canonical_number(number)
      else
        value = raw or ""
      end
    end
    parts[#parts + 1] = key .. "=" .. value
  end
  return table.concat(parts, "|")
end
M.request_canonical = request_canonical

local function response_canonical(nonce, ok, error_text)
  return "v1|res|" .. nonce .. "|" .. (ok and "ok" or "err") .. "|" .. (error_text or "")
end
M.response_canonical = response_canonical

-- The session token, or nil when ".session" holds none; and the refusal instead when the
-- folder or the token file may not be trusted.
local function read_token(folder)
  local refusal = private_refusal(folder, "directory", FOLDER_TEXTS)
  if refusal then return nil, refusal end
  local path = join(folder, ".session")
  if not file_exists(path) and (path_separator() == "\\" or entry_status(path) == nil) then return nil end
  refusal = private_refusal(path, "regular", TOKEN_TEXTS)
  if refusal then return nil, refusal end
  local text = read_all(path)
  if text == nil then return nil end
  local token = text:gsub("%s", "")
  if #token ~= 64 then return nil end
  return token
end
M.read_token = read_token

-- Responses --------------------------------------------------------------------------------

-- The body: ok first, then the fields in the order given, no spaces, a line feed.
local function response_body(ok, fields)
  local parts = { '{"ok":' .. (ok and "true" or "false") }
  for _, field in ipairs(fields) do
    local key, value = field[1], field[2]
    local written
    if type(value) == "number" then
      written = json_number(value)
    elseif type(value) == "boolean" then
      written = value and "true" or "false"
    else
      written = '"' .. json_escape(tostring(value)) .. '"'
    end
    parts[#parts + 1] = '"' .. key .. '":' .. written
  end
  return table.concat(parts, ",") .. "}\n"
end

local function signed_body(body, ok, error_text, nonce, token)
  local auth = hmac_sha256_hex(token, response_canonical(nonce, ok, error_text))
  local trimmed = body:gsub("%s+$", ""):gsub("}$", "")
  if trimmed ~= "{" then trimmed = trimmed .. "," end
  return trimmed .. '"nonce":"' .. json_escape(nonce) .. '","auth":"' .. auth .. '"}\n'
end

local function write_response(path, body)
  local temporary = path .. ".tmp"
  local handle = io.open(temporary, "wb")
  if handle == nil then return end
  handle:write(body)
  handle:close()
  chmod("600", temporary)
  os.remove(path)
  os.rename(temporary, path)
  chmod("600", path)
end

-- Requests ---------------------------------------------------------------------------------

local function select_track(index)
  if index == -1 then
    local track = reaper.GetSelectedTrack(0, 0)
    if track == nil then
      error("Reaper 当前没有选中轨道。请先选择目标轨道，或从 Quillmar 指定 track index。", 0)
    end
    return track
  end
  if index == -2 then
    local count = reaper.CountTracks(0)
    reaper.InsertTrackAtIndex(count, true)
    local track = reaper.GetTrack(0, count)
    if track == nil then error("创建 Reaper 轨道失败。", 0) end
    reaper.SetOnlyTrackSelected(track)
    return track
  end
  if index < 0 then error("Reaper 轨道索引无效。", 0) end
  local track = reaper.GetTrack(0, index)
  if track == nil then error("找不到 Reaper 轨道 index " .. string.format("%d", index) .. "。", 0) end
  reaper.SetOnlyTrackSelected(track)
  return track
end
M.select_track = select_track

local function handle_ping()
  local rate = reaper.GetSetProjectInfo(0, "PROJECT_SRATE", 0, false)
  if type(rate) ~= "number" or not (rate > 0) then rate = 0 end
  local ok, project_path = pcall(reaper.GetProjectPath, "")
  if not ok or type(project_path) ~= "string" then project_path = "" end
  return true, { { "sampleRate", rate }, { "audioDir", project_path } }
end

local function handle_spot(text)
  local file = text_value(text, "file") or ""
  local track_index = math.floor(number_value(text, "track") or -1)
  local position = number_value(text, "position") or -1
  local mode = math.floor(number_value(text, "mode") or 0)
  local name = text_value(text, "name") or ""

  if file == "" then error("Reaper Spot 请求缺少 file。", 0) end
  if reaper.file_exists and not reaper.file_exists(file) then error("Reaper 找不到音频文件：" .. file, 0) end

  select_track(track_index)
  local before = reaper.CountMediaItems(0)
  reaper.Undo_BeginBlock()
  if position >= 0 then reaper.SetEditCurPos(position, false, false) end
  local inserted = reaper.InsertMedia(file, mode)
  if name ~= "" then
    for i = 0, reaper.CountSelectedMediaItems(0) - 1 do
      local item = reaper.GetSelectedMediaItem(0, i)
      local take = item and reaper.GetActiveTake(item)
      if take then reaper.GetSetMediaItemTakeInfo_String(take, "P_NAME", name, true) end
    end
  end
  reaper.UpdateArrange()
  reaper.Undo_EndBlock("Quillmar Spot", -1)

  local grown = reaper.CountMediaItems(0) - before
  if grown < 0 then grown = 0 end
  if inserted == 0 and grown == 0 then error("reaper.InsertMedia 未插入任何 item。", 0) end

  local start_position, end_position = -1, -1
  local selected = reaper.CountSelectedMediaItems(0)
  for i = 0, selected - 1 do
    local item = reaper.GetSelectedMediaItem(0, i)
    if item then
      local item_start = reaper.GetMediaItemInfo_Value(item, "D_POSITION")
      local item_end = item_start + reaper.GetMediaItemInfo_Value(item, "D_LENGTH")
      if start_position < 0 or item_start < start_position then start_position = item_start end
      if end_position < 0 or item_end > end_position then end_position = item_end end
    end
  end
  return true, { { "insertedItems", grown }, { "startPosition", start_position }, { "endPosition", end_position } }
end

local function handle_line(text)
  local kind = text_value(text, "type")
  if kind == "ping" then return handle_ping() end
  if kind == "spot" then return handle_spot(text) end
  return false, { { "error", "未知 Quillmar Reaper Spot 请求。" } }
end

local folder = nil
local empty_reads = {}
local unmarked_sightings = {}
-- The nonces of the requests carried out, per token: a copy of a signed request file
-- written again is refused, not carried out twice.
local accepted_nonces = {}

local function first_use_of_nonce(token, nonce)
  local seen = accepted_nonces[token]
  if seen == nil then
    seen = {}
    accepted_nonces[token] = seen
  end
  if seen[nonce] then return false end
  seen[nonce] = true
  return true
end

local function process_request_paths(request_path, response_path, ready_path)
  if not file_exists(request_path) then
    empty_reads[request_path] = nil
    if ready_path then os.remove(ready_path) end
    return
  end
  local token, refusal = read_token(folder)
  if refusal then
    -- Nothing of the request is read or carried out, and nothing is written into a folder
    -- that may be another user's: the request goes, and the console says why.
    empty_reads[request_path] = nil
    if ready_path then os.remove(ready_path) end
    os.remove(request_path)
    reaper.ShowConsoleMsg("[Quillmar Reaper Spot] " .. refusal .. "\n")
    return
  end
  local text = read_all(request_path) or ""
  if text == "" then
    local count = (empty_reads[request_path] or 0) + 1
    if count < 10 then
      empty_reads[request_path] = count
      return
    end
    empty_reads[request_path] = nil
    if ready_path then os.remove(ready_path) end
    os.remove(request_path)
    write_response(response_path, response_body(false, { { "error", "Reaper Spot 请求为空。" } }))
    return
  end
  empty_reads[request_path] = nil
  if ready_path then os.remove(ready_path) end
  os.remove(request_path)

  local nonce = text_value(text, "nonce")
  local auth = text_value(text, "auth")
  local can_sign = token ~= nil and nonce ~= nil and auth ~= nil
  local verified = can_sign and constant_time_equal(hmac_sha256_hex(token, request_canonical(text)), auth)

  local ok, fields
  if not verified then
    ok, fields = false, { { "error", "Reaper Spot 请求签名无效。" } }
  elseif not first_use_of_nonce(token, nonce) then
    ok, fields = false, { { "error", "Reaper Spot 请求已被处理过，拒绝重放。" } }
  else
    local called, handled_ok, handled_fields = pcall(handle_line, text)
    if called then
      ok, fields = handled_ok, handled_fields
    else
      ok, fields = false, { { "error", tostring(handled_ok) } }
    end
  end

  local body = response_body(ok, fields)
  if can_sign then
    local error_text = ""
    for _, field in ipairs(fields) do
      if field[1] == "error" then error_text = tostring(field[2]) end
    end
    body = signed_body(body, ok, error_text, nonce, token)
  end
  write_response(response_path, body)
end

local function stem(name, suffix)
  return name:sub(1, #name - #suffix)
end

local function process_ready_request(name)
  local id = stem(name, ".req.ready")
  unmarked_sightings[id .. ".req.json"] = nil
  process_request_paths(join(folder, id .. ".req.json"), join(folder, id .. ".res.json"), join(folder, name))
end

local function process_request(name)
  local id = stem(name, ".req.json")
  if file_exists(join(folder, id .. ".req.ready")) then return end
  local count = (unmarked_sightings[name] or 0) + 1
  if count < 10 then
    unmarked_sightings[name] = count
    return
  end
  unmarked_sightings[name] = nil
  process_request_paths(join(folder, name), join(folder, id .. ".res.json"), nil)
end

local function poll()
  local marked, plain = {}, {}
  local index = 0
  while true do
    local name = reaper.EnumerateFiles(folder, index)
    if name == nil or name == "" then break end
    if ends_with(name, ".req.ready") then
      marked[#marked + 1] = name
    elseif ends_with(name, ".req.json") then
      plain[#plain + 1] = name
    end
    index = index + 1
  end
  for _, name in ipairs(marked) do process_ready_request(name) end
  for _, name in ipairs(plain) do process_request(name) end
  reaper.defer(poll)
end

local function start()
  local home = home_dir()
  if home == nil then
    reaper.ShowMessageBox("无法定位用户主目录，不能创建 Reaper Spot 会合目录。", TITLE, 0)
    return
  end
  folder = join(join(home, ".quillmar"), "reaper_spot")
  reaper.ShowConsoleMsg("[Quillmar Reaper Spot] polling " .. folder .. "\n")
  poll()
end

M.start = start

-- A host that only wants the functions (the companion's own tests) sets this global first
-- and starts the loop itself.
if rawget(_G, "QUILLMAR_REAPER_SPOT_LIBRARY") then return M end
start()
