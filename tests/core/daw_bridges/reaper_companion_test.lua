-- The Reaper companion on its own, under the Lua it runs on inside REAPER (5.3 and 5.4):
-- its SHA-256 and HMAC, its number and string texts, the track rules, the insert, the
-- request files it answers and the shell commands it runs.
--
--   lua5.4 reaper_companion_test.lua <Quillmar_ReaperSpot.lua> <reaper_stub_host.lua>

local companion_path, stub_path = arg[1], arg[2]
assert(companion_path and stub_path, "usage: reaper_companion_test.lua <companion.lua> <reaper_stub_host.lua>")

QUILLMAR_STUB_LIBRARY = true
local new_stub = dofile(stub_path)

local failures, count = 0, 0
local function test(name, fn)
  count = count + 1
  local ok, message = pcall(fn)
  if ok then
    io.write("[ OK ] ", name, "\n")
  else
    failures = failures + 1
    io.write("[FAIL] ", name, ": ", tostring(message), "\n")
  end
end

local function eq(actual, expected, what)
  if actual ~= expected then
    error(string.format("%s: expected %q, got %q", what or "value", tostring(expected), tostring(actual)), 2)
  end
end

local function hex_bytes(hex)
  return (hex:gsub("%x%x", function(pair) return string.char(tonumber(pair, 16)) end))
end

local function shell_quote(path) return "'" .. path:gsub("'", "'\\''") .. "'" end

local real_getenv = os.getenv
local home = nil
os.getenv = function(name)
  if name == "HOME" then return home end
  if name == "USERPROFILE" then return nil end
  return real_getenv(name)
end

local homes = {}
local function fresh_home()
  local path = os.tmpname()
  os.remove(path)
  homes[#homes + 1] = path
  -- As the program makes it: the folder closed to everyone else.
  assert(os.execute("mkdir -p " .. shell_quote(path .. "/.quillmar/reaper_spot") .. " && chmod 700 " ..
    shell_quote(path .. "/.quillmar/reaper_spot")))
  home = path
  return path .. "/.quillmar/reaper_spot"
end

local function write(path, text)
  local handle = assert(io.open(path, "wb"))
  handle:write(text)
  handle:close()
end

local function read(path)
  local handle = io.open(path, "rb")
  if not handle then return nil end
  local text = handle:read("a")
  handle:close()
  return text
end

local function exists(path) return read(path) ~= nil end

-- The session token as the program writes it: readable by this user only.
local function write_token(folder, text)
  write(folder .. "/.session", text)
  assert(os.execute("chmod 600 " .. shell_quote(folder .. "/.session")))
end

-- The companion loaded afresh (its counters empty) over a stub REAPER.
local function load_companion(config)
  local stub, state = new_stub(config or {})
  reaper = stub
  QUILLMAR_REAPER_SPOT_LIBRARY = true
  local spot = dofile(companion_path)
  QUILLMAR_REAPER_SPOT_LIBRARY = nil
  return spot, state
end

local function started(config)
  local folder = fresh_home()
  local spot, state = load_companion(config)
  spot.start()
  local function poll()
    local next_poll = assert(state.deferred, "the poll was not deferred again")
    state.deferred = nil
    local ok, message = pcall(next_poll)
    assert(ok, message)
  end
  return spot, state, folder, poll
end

local TOKEN = string.rep("ab12", 16)

local function json_string(text)
  return '"' .. text:gsub('[%c"\\]', function(c)
    if c == '"' then return '\\"' end
    if c == "\\" then return "\\\\" end
    return string.format("\\u%04x", c:byte())
  end) .. '"'
end

-- A request as the program writes it, signed over the canonical text given.
local function request_text(spot, fields, canonical, token)
  local nonce = fields.nonce or "11111111-2222-4333-8444-555555555555"
  local function value(v)
    if v == nil then return "null" end
    if type(v) == "string" then return json_string(v) end
    return tostring(v)
  end
  local auth = spot.hmac_sha256_hex(token or TOKEN, canonical)
  return '{"type":' .. json_string(fields.type) .. ',"file":' .. value(fields.file) .. ',"track":' ..
    value(fields.track) .. ',"position":' .. value(fields.position) .. ',"mode":' .. value(fields.mode) ..
    ',"name":' .. value(fields.name) .. ',"nonce":"' .. nonce .. '","auth":"' .. auth .. '"}'
end

local NONCE = "11111111-2222-4333-8444-555555555555"

local function spot_request(spot, file, track, position_json, position_text, name, nonce)
  nonce = nonce or NONCE
  local canonical = "v1|req|spot|" .. nonce .. "|file=" .. file .. "|track=" .. track .. "|position=" ..
      position_text .. "|mode=0|name=" .. name
  return request_text(spot, { type = "spot", file = file, track = track, position = position_json, mode = 0, name = name,
    nonce = nonce }, canonical)
end

local function submit(folder, id, text)
  write(folder .. "/" .. id .. ".req.json", text)
  write(folder .. "/" .. id .. ".req.ready", "ready")
end

local function answer(folder, id)
  return read(folder .. "/" .. id .. ".res.json")
end

-- Texts read back with the companion's own decoder (it needs no REAPER).
local decoder = load_companion({})
local function json_field(text, key)
  return decoder.text_value(text, key)
end

-- SHA-256 and HMAC-SHA256 ---------------------------------------------------------------

test("SHA-256 of the FIPS 180-4 examples", function()
  local spot = load_companion({})
  eq(spot.sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "empty")
  eq(spot.sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "abc")
  eq(spot.sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", "two blocks")
  eq(spot.sha256_hex(string.rep("a", 1000)), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3",
    "many blocks")
end)

test("HMAC-SHA256 of the RFC 4231 vectors", function()
  local spot = load_companion({})
  local cases = {
    { string.rep("\x0b", 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
    { "Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
    { string.rep("\xaa", 20), string.rep("\xdd", 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe" },
    { hex_bytes("0102030405060708090a0b0c0d0e0f10111213141516171819"), string.rep("\xcd", 50),
      "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b" },
    -- Keys longer than a block are hashed first.
    { string.rep("\xaa", 131), "Test Using Larger Than Block-Size Key - Hash Key First",
      "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
    { string.rep("\xaa", 131),
      "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed before being used by the HMAC algorithm.",
      "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2" },
  }
  for i, case in ipairs(cases) do eq(spot.hmac_sha256_hex(case[1], case[2]), case[3], "case " .. i) end
end)

-- Texts ----------------------------------------------------------------------------------

test("numbers in signed texts follow the program's rule", function()
  local spot = load_companion({})
  local cases = {
    { 12.5, "12.5" }, { -1.0, "-1" }, { 12.0, "12" }, { 7, "7" }, { 0.0, "0" }, { -0.0, "0" },
    { 0.1 + 0.2, "0.30000000000000004" }, { 1e-7, "0.0000001" }, { 1.5e-7, "0.00000015" },
    { 1e21, "1000000000000000000000" }, { 123456.789012345678, "123456.78901234567" },
    { 2.0 / 3.0, "0.6666666666666666" }, { -1234.5e3, "-1234500" },
  }
  for _, case in ipairs(cases) do eq(spot.canonical_number(case[1]), case[2], tostring(case[1])) end
end)

test("request strings are decoded as JSON strings", function()
  local cases = {
    { [["a\"b"]], 'a"b' }, { [["back\\slash"]], "back\\slash" }, { [["tab\there"]], "tab\there" },
    { [["l\nf\r"]], "l\nf\r" }, { [["\u00e9t\u00E9"]], "été" }, { [["\ud83d\ude00"]], "😀" },
    { [["\/\b\f"]], "/\b\f" }, { [["caf\u00e9 ok"]], "café ok" }, { '"直接"', "直接" },
  }
  for _, case in ipairs(cases) do eq(json_field('{"file":' .. case[1] .. '}', "file"), case[2], case[1]) end
  eq(json_field('{"file":null}', "file"), nil, "null")
  eq(json_field('{"file":12}', "file"), nil, "a number")
  eq(json_field('{"name":"x"}', "file"), nil, "missing")
  eq(json_field('{"file" : "spaced"}', "file"), "spaced", "white space around the colon")
end)

test("response strings carry every escape JSON requires", function()
  local spot = load_companion({})
  eq(spot.json_escape('say "hi"\t\\ \n\r\1'), 'say \\"hi\\"\\t\\\\ \\n\\r\\u0001', "escaped")
  eq(spot.json_escape("路径 ok"), "路径 ok", "UTF-8 kept")
end)

-- Tracks -----------------------------------------------------------------------------------

test("track choice rules", function()
  local cases = {
    { index = -1, selected = 1, tracks = 3, chosen = 1 },
    { index = -1, tracks = 3, error = "Reaper 当前没有选中轨道。请先选择目标轨道，或从 Quillmar 指定 track index。" },
    { index = -2, selected = 0, tracks = 2, chosen = 2, count = 3 },
    { index = -2, tracks = 2, no_new_tracks = true, error = "创建 Reaper 轨道失败。" },
    { index = -5, selected = 0, tracks = 2, error = "Reaper 轨道索引无效。" },
    { index = 2, selected = 0, tracks = 3, chosen = 2 },
    { index = 0, selected = 2, tracks = 3, chosen = 0 },
    { index = 7, selected = 0, tracks = 3, error = "找不到 Reaper 轨道 index 7。" },
  }
  for _, case in ipairs(cases) do
    local spot, state = load_companion({ tracks = case.tracks, selected = case.selected,
      no_new_tracks = case.no_new_tracks })
    local ok, result = pcall(spot.select_track, case.index)
    local what = "track " .. case.index
    if case.error then
      eq(ok, false, what .. " refused")
      eq(result, case.error, what)
    else
      eq(ok, true, what .. " chosen")
      eq(state.track_index(result), case.chosen, what)
      eq(#state.tracks, case.count or case.tracks, what .. " track count")
      if case.index ~= -1 then
        for i, t in ipairs(state.tracks) do eq(t.selected, i - 1 == case.chosen, what .. " selection of " .. (i - 1)) end
      end
    end
  end
end)

-- Requests through the folder ----------------------------------------------------------------

test("a spot inserts at the position on the track and names the item", function()
  local spot, state, folder, poll = started({ tracks = 3, selected = 0 })
  write_token(folder, TOKEN)
  local audio = home .. "/Door.wav"
  write(audio, string.rep("x", 17640))
  submit(folder, "1-a", spot_request(spot, audio, 2, 12.5, "12.5", "Door"))
  poll()
  local body = assert(answer(folder, "1-a"), "answered")
  eq(exists(folder .. "/1-a.req.json"), false, "request removed")
  eq(exists(folder .. "/1-a.req.ready"), false, "marker removed")
  eq(json_field(body, "error"), nil, "no error")
  assert(body:find('"ok":true', 1, true), body)
  assert(body:find('"insertedItems":1', 1, true), body)
  assert(body:find('"startPosition":12.5', 1, true), body)
  eq(#state.inserts, 1, "one insert")
  eq(state.inserts[1].cursor, 12.5, "edit cursor moved first")
  eq(state.inserts[1].mode, 0, "mode")
  eq(state.items[1].take.name, "Door", "item named")
  eq(state.track_index(state.items[1].track), 2, "on the third track")
  eq(state.undo_blocks[1], "Quillmar Spot", "undo block")
  local auth = json_field(body, "auth")
  eq(auth, spot.hmac_sha256_hex(TOKEN, "v1|res|" .. NONCE .. "|ok|"), "signed")
end)

test("InsertMedia returning 0 while the count grew counts as success", function()
  for _, case in ipairs({ { adds = true, ok = true }, { adds = false, ok = false } }) do
    local spot, _, folder, poll = started({ tracks = 1, selected = 0, insert_returns = 0, insert_adds = case.adds })
    write_token(folder, TOKEN .. "\n")
    local audio = home .. "/a.wav"
    write(audio, "data")
    submit(folder, "2-b", spot_request(spot, audio, -1, -1.0, "-1", ""))
    poll()
    local body = assert(answer(folder, "2-b"))
    if case.ok then
      assert(body:find('"ok":true', 1, true), body)
    else
      eq(json_field(body, "error"), "reaper.InsertMedia 未插入任何 item。", "nothing inserted")
    end
  end
end)

test("refusals: bad signature signed, no token unsigned, unknown type, missing file", function()
  local spot, _, folder, poll = started({ tracks = 1, selected = 0 })
  local audio = home .. "/b.wav"
  write(audio, "data")
  -- No token file: unsigned.
  submit(folder, "3-a", spot_request(spot, audio, -1, -1.0, "-1", "b"))
  poll()
  local body = assert(answer(folder, "3-a"))
  eq(json_field(body, "error"), "Reaper Spot 请求签名无效。", "no token")
  eq(json_field(body, "auth"), nil, "unsigned without a token")

  write_token(folder, "  " .. TOKEN .. "\n")
  -- Another token signed it: the answer is signed.
  local text = request_text(spot, { type = "spot", file = audio, track = -1, position = -1.0, mode = 0, name = "b" },
    "v1|req|spot|" .. NONCE .. "|file=" .. audio .. "|track=-1|position=-1|mode=0|name=b", string.rep("cd34", 16))
  submit(folder, "3-b", text)
  poll()
  body = assert(answer(folder, "3-b"))
  eq(json_field(body, "error"), "Reaper Spot 请求签名无效。", "wrong signature")
  eq(json_field(body, "auth"), spot.hmac_sha256_hex(TOKEN, "v1|res|" .. NONCE .. "|err|Reaper Spot 请求签名无效。"),
    "signed refusal")

  submit(folder, "3-c", request_text(spot, { type = "dance" }, "v1|req|dance|" .. NONCE .. "|file=|track=|position=|mode=|name="))
  poll()
  eq(json_field(assert(answer(folder, "3-c")), "error"), "未知 Quillmar Reaper Spot 请求。", "unknown type")

  local missing = home .. '/quote"tab\tback\\slash.wav'
  local other = "22222222-2222-4333-8444-555555555555"
  submit(folder, "3-d", spot_request(spot, missing, -1, -1.0, "-1", "m", other))
  poll()
  body = assert(answer(folder, "3-d"))
  local error_text = "Reaper 找不到音频文件：" .. missing
  eq(json_field(body, "error"), error_text, "missing file, read back whole")
  eq(json_field(body, "auth"), spot.hmac_sha256_hex(TOKEN, "v1|res|" .. other .. "|err|" .. error_text), "signed whole")
end)

-- A request signed with the token found is still refused, unread, uncarried out and
-- unanswered, when the folder or the token file may be another user's: in a folder others
-- can write into, or behind a link, the token itself may be theirs. The console says why.
test("a folder or token file that may be another user's is refused, and the console says why", function()
  local as_root = (io.popen("id -u"):read("l")) == "0"
  local function sh(command) assert(os.execute(command)) end
  local cases = {
    { "folder open to everyone", function(folder) sh("chmod 777 " .. shell_quote(folder)) end,
      function(folder) return "交换目录 " .. folder .. " 的权限为 0777，其他用户也能改动其中的文件；应为 0700，已拒绝使用" end },
    { "folder a link", function(folder)
        sh("mv " .. shell_quote(folder) .. " " .. shell_quote(folder .. "-real") .. " && ln -s " ..
          shell_quote(folder .. "-real") .. " " .. shell_quote(folder))
      end,
      function(folder) return "交换目录 " .. folder .. " 是一个链接，已拒绝使用" end },
    { "token readable by others", function(folder) sh("chmod 644 " .. shell_quote(folder .. "/.session")) end,
      function(folder) return "会话令牌文件 " .. folder .. "/.session 的权限为 0644，其他用户也能读取；应为 0600，已拒绝使用" end },
    { "token a link", function(folder)
        sh("mv " .. shell_quote(folder .. "/.session") .. " " .. shell_quote(folder .. "/elsewhere") .. " && ln -s elsewhere " ..
          shell_quote(folder .. "/.session"))
      end,
      function(folder) return "会话令牌文件 " .. folder .. "/.session 是一个链接，已拒绝使用" end },
  }
  if as_root then
    cases[#cases + 1] = { "token of another user", function(folder) sh("chown 4242 " .. shell_quote(folder .. "/.session")) end,
      function(folder) return "会话令牌文件 " .. folder .. "/.session 属于另一个用户（uid 4242），已拒绝使用" end }
  end
  for _, case in ipairs(cases) do
    local label, prepare, expected = case[1], case[2], case[3]
    local spot, state, folder, poll = started({ tracks = 1, selected = 0 })
    write_token(folder, TOKEN)
    local audio = home .. "/t.wav"
    write(audio, "data")
    prepare(folder)
    submit(folder, "9-a", spot_request(spot, audio, -1, -1.0, "-1", "t"))
    poll()
    eq(#state.inserts, 0, label .. ": nothing carried out")
    eq(answer(folder, "9-a"), nil, label .. ": nothing written")
    eq(exists(folder .. "/9-a.req.json") or exists(folder .. "/9-a.req.ready"), false, label .. ": request gone")
    eq(state.console[#state.console], "[Quillmar Reaper Spot] " .. expected(folder) .. "\n", label .. ": told")
  end
end)

test("a replayed signed request is refused; a fresh one and a new session's are carried out", function()
  local spot, state, folder, poll = started({ tracks = 1, selected = 0 })
  write_token(folder, TOKEN)
  local audio = home .. "/r.wav"
  write(audio, "data")
  local request = spot_request(spot, audio, -1, -1.0, "-1", "r")
  local replay = "Reaper Spot 请求已被处理过，拒绝重放。"
  submit(folder, "8-a", request)
  poll()
  assert(answer(folder, "8-a"):find('"ok":true', 1, true))
  -- The same file written again, under another id: refused, signed, nothing inserted.
  submit(folder, "8-b", request)
  poll()
  local body = assert(answer(folder, "8-b"))
  eq(json_field(body, "error"), replay, "replay refused")
  eq(json_field(body, "auth"), spot.hmac_sha256_hex(TOKEN, "v1|res|" .. NONCE .. "|err|" .. replay), "signed refusal")
  eq(#state.inserts, 1, "inserted once")
  -- A fresh nonce is carried out.
  submit(folder, "8-c", spot_request(spot, audio, -1, -1.0, "-1", "r", "33333333-2222-4333-8444-555555555555"))
  poll()
  assert(answer(folder, "8-c"):find('"ok":true', 1, true))
  -- A new session's token signs its own requests, whose nonces it has not seen.
  local token2 = string.rep("ef56", 16)
  write_token(folder, token2)
  local canonical = "v1|req|spot|" .. NONCE .. "|file=" .. audio .. "|track=-1|position=-1|mode=0|name=r"
  submit(folder, "8-d", request_text(spot, { type = "spot", file = audio, track = -1, position = -1.0, mode = 0, name = "r" },
    canonical, token2))
  poll()
  assert(answer(folder, "8-d"):find('"ok":true', 1, true))
  eq(#state.inserts, 3, "three carried out")
end)

test("a ping answers the rate and the project folder", function()
  local cases = { { rate = 44100, path = "/p/Media", want_rate = "44100" }, { rate = -3, path = "/p", want_rate = "0" },
    { rate = 48000, fails = true, want_rate = "48000" } }
  for _, case in ipairs(cases) do
    local spot, _, folder, poll = started({ sample_rate = case.rate, project_path = case.path,
      project_path_fails = case.fails })
    write_token(folder, TOKEN)
    submit(folder, "4-a", request_text(spot, { type = "ping" }, "v1|req|ping|" .. NONCE .. "|file=|track=|position=|mode=|name="))
    poll()
    local body = assert(answer(folder, "4-a"))
    assert(body:find('"sampleRate":' .. case.want_rate, 1, true), body)
    eq(json_field(body, "audioDir"), case.fails and "" or case.path, "folder")
  end
end)

test("a request without a marker is answered at its tenth sighting", function()
  local spot, _, folder, poll = started({})
  write_token(folder, TOKEN)
  write(folder .. "/5-a.req.json",
    request_text(spot, { type = "ping" }, "v1|req|ping|" .. NONCE .. "|file=|track=|position=|mode=|name="))
  for i = 1, 9 do
    poll()
    eq(answer(folder, "5-a"), nil, "sighting " .. i)
  end
  poll()
  assert(answer(folder, "5-a"):find('"ok":true', 1, true))
  eq(exists(folder .. "/5-a.req.json"), false, "request removed")
end)

test("an empty marked request is answered unsigned at its tenth read", function()
  local _, _, folder, poll = started({})
  write_token(folder, TOKEN)
  submit(folder, "6-a", "")
  for i = 1, 9 do
    poll()
    eq(answer(folder, "6-a"), nil, "read " .. i)
  end
  poll()
  local body = assert(answer(folder, "6-a"))
  eq(json_field(body, "error"), "Reaper Spot 请求为空。", "empty")
  eq(json_field(body, "nonce"), nil, "unsigned")
  eq(exists(folder .. "/6-a.req.json") or exists(folder .. "/6-a.req.ready"), false, "request files removed")
end)

test("a marker whose request is gone is dropped without an answer", function()
  local _, _, folder, poll = started({})
  write(folder .. "/7-a.req.ready", "ready")
  poll()
  eq(exists(folder .. "/7-a.req.ready"), false, "marker dropped")
  eq(answer(folder, "7-a"), nil, "no answer")
end)

test("start-up without a home folder shows why and stops", function()
  home = nil
  local spot, state = load_companion({})
  spot.start()
  eq(state.messages[1] and state.messages[1].text, "无法定位用户主目录，不能创建 Reaper Spot 会合目录。", "message")
  eq(state.messages[1].title, "Quillmar Reaper Spot", "title")
  eq(state.deferred, nil, "no poll")
end)

-- Shell commands -------------------------------------------------------------------------------

test("chmod paths with a single quote are one safe argument", function()
  local spot = load_companion({})
  local folder = fresh_home()
  local real_execute = os.execute
  local commands = {}
  os.execute = function(command)
    commands[#commands + 1] = command
    return real_execute(command)
  end
  local path = folder .. "/it's $(touch pwned) `x`.res.json"
  write(path, "{}")
  local ok, message = pcall(spot.chmod, "600", path)
  os.execute = real_execute
  assert(ok, message)
  eq(commands[1], "chmod 600 " .. "'" .. folder .. "/it'\\''s $(touch pwned) `x`.res.json'" .. " >/dev/null 2>&1", "command")
  eq(exists(folder .. "/pwned") or exists("pwned"), false, "nothing else ran")
  local pipe = io.popen("stat -c %a " .. shell_quote(path))
  eq(pipe:read("l"), "600", "mode set")
  pipe:close()
end)

for _, path in ipairs(homes) do os.execute("rm -rf " .. shell_quote(path)) end
io.write(string.format("%d of %d passed on %s\n", count - failures, count, _VERSION))
os.exit(failures == 0 and 0 or 1)
