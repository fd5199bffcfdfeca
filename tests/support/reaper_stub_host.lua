-- A stand-in for REAPER's side of the Reaper companion: the `reaper` table the companion
-- calls, over the real exchange folder, with tracks, media items and InsertMedia calls
-- kept in memory.
--
-- As a program: lua5.4 reaper_stub_host.lua <companion.lua>
--   runs the companion and calls its deferred poll every QUILLMAR_STUB_INTERVAL seconds
--   (default 0.033, REAPER's deferred rate) until it is killed. After every change it
--   rewrites QUILLMAR_STUB_RECORD (when set) with one line per track and item:
--     tracks <count>
--     item <track index> <position> <length> <take name> <file>   (tab-separated)
--   QUILLMAR_STUB_TRACKS (default 1) tracks exist, QUILLMAR_STUB_SELECTED ("none" or an
--   index, default 0) is selected, QUILLMAR_STUB_SRATE (default 48000) and
--   QUILLMAR_STUB_PROJECT_PATH (default "") answer the ping.
-- As a library (QUILLMAR_STUB_LIBRARY set before dofile): returns `new_stub(config)`.

local function shell_quote(path)
  return "'" .. path:gsub("'", "'\\''") .. "'"
end

local function file_size(path)
  local handle = io.open(path, "rb")
  if handle == nil then return nil end
  local size = handle:seek("end")
  handle:close()
  return size
end

local function new_stub(config)
  local state = {
    tracks = {},
    items = {},
    cursor = 0,
    deferred = nil,
    inserts = {},
    messages = {},
    console = {},
    listing = {},
    insert_returns = config.insert_returns,
    insert_adds = config.insert_adds ~= false,
    undo_blocks = {},
    record = config.record,
  }
  for i = 1, (config.tracks or 1) do
    state.tracks[i] = { selected = (config.selected == i - 1) }
  end

  local function track_index(track)
    for i, t in ipairs(state.tracks) do
      if t == track then return i - 1 end
    end
    return -1
  end

  local function selected_items()
    local out = {}
    for _, item in ipairs(state.items) do
      if item.selected then out[#out + 1] = item end
    end
    return out
  end

  local function write_record()
    if not state.record then return end
    local lines = { "tracks\t" .. #state.tracks }
    for _, item in ipairs(state.items) do
      lines[#lines + 1] = table.concat({ "item", track_index(item.track), string.format("%.17g", item.position),
        string.format("%.17g", item.length), item.take.name or "", item.file }, "\t")
    end
    local temporary = state.record .. ".tmp"
    local handle = io.open(temporary, "wb")
    handle:write(table.concat(lines, "\n") .. "\n")
    handle:close()
    os.rename(temporary, state.record)
  end

  local reaper = {}
  function reaper.ShowMessageBox(text, title, kind)
    state.messages[#state.messages + 1] = { text = text, title = title, kind = kind }
    return 1
  end
  function reaper.ShowConsoleMsg(text) state.console[#state.console + 1] = text end
  function reaper.GetOS() return "Other" end
  function reaper.EnumerateFiles(folder, index)
    if index == 0 then
      state.listing = {}
      local pipe = io.popen("ls -1A -- " .. shell_quote(folder) .. " 2>/dev/null")
      if pipe then
        for line in pipe:lines() do state.listing[#state.listing + 1] = line end
        pipe:close()
      end
    end
    return state.listing[index + 1]
  end
  function reaper.defer(fn) state.deferred = fn end
  function reaper.GetSetProjectInfo(_, key, _, set)
    assert(key == "PROJECT_SRATE" and set == false)
    return config.sample_rate or 48000
  end
  function reaper.GetProjectPath(_)
    if config.project_path_fails then error("no project") end
    return config.project_path or ""
  end
  if not config.without_file_exists then
    function reaper.file_exists(path) return file_size(path) ~= nil end
  end
  function reaper.GetSelectedTrack(_, index)
    local seen = 0
    for _, t in ipairs(state.tracks) do
      if t.selected then
        if seen == index then return t end
        seen = seen + 1
      end
    end
    return nil
  end
  function reaper.CountTracks(_) return #state.tracks end
  function reaper.InsertTrackAtIndex(index, _)
    if config.no_new_tracks then return end
    table.insert(state.tracks, index + 1, { selected = false })
  end
  function reaper.GetTrack(_, index) return state.tracks[index + 1] end
  function reaper.SetOnlyTrackSelected(track)
    for _, t in ipairs(state.tracks) do t.selected = (t == track) end
  end
  function reaper.CountMediaItems(_) return #state.items end
  function reaper.Undo_BeginBlock() end
  function reaper.SetEditCurPos(position, move_view, seek)
    assert(move_view == false and seek == false)
    state.cursor = position
  end
  function reaper.InsertMedia(file, mode)
    state.inserts[#state.inserts + 1] = { file = file, mode = mode, cursor = state.cursor }
    if state.insert_adds then
      local track = reaper.GetSelectedTrack(0, 0) or state.tracks[1]
      for _, item in ipairs(state.items) do item.selected = false end
      -- Lengths from the file's size: the non-round ends a batch lays the next file at.
      local length = (file_size(file) or 0) / 176400 + 1 / 3
      local item = { track = track, position = state.cursor, length = length, selected = true, take = {}, file = file }
      state.items[#state.items + 1] = item
      state.cursor = state.cursor + length
    end
    if state.insert_returns ~= nil then return state.insert_returns end
    return 1
  end
  function reaper.CountSelectedMediaItems(_) return #selected_items() end
  function reaper.GetSelectedMediaItem(_, index) return selected_items()[index + 1] end
  function reaper.GetActiveTake(item) return item.take end
  function reaper.GetSetMediaItemTakeInfo_String(take, key, value, set)
    assert(key == "P_NAME" and set == true)
    take.name = value
    return true, value
  end
  function reaper.UpdateArrange() end
  function reaper.Undo_EndBlock(name, flags)
    state.undo_blocks[#state.undo_blocks + 1] = name
    write_record()
  end
  function reaper.GetMediaItemInfo_Value(item, key)
    if key == "D_POSITION" then return item.position end
    if key == "D_LENGTH" then return item.length end
    error("unknown item value " .. key)
  end

  state.track_index = track_index
  state.write_record = write_record
  return reaper, state
end

if rawget(_G, "QUILLMAR_STUB_LIBRARY") then return new_stub end

local companion = assert(arg[1], "usage: reaper_stub_host.lua <companion.lua>")
local selected = os.getenv("QUILLMAR_STUB_SELECTED") or "0"
local reaper_table, state = new_stub({
  tracks = tonumber(os.getenv("QUILLMAR_STUB_TRACKS") or "1"),
  selected = selected ~= "none" and tonumber(selected) or nil,
  sample_rate = tonumber(os.getenv("QUILLMAR_STUB_SRATE") or "48000"),
  project_path = os.getenv("QUILLMAR_STUB_PROJECT_PATH") or "",
  record = os.getenv("QUILLMAR_STUB_RECORD"),
})
reaper = reaper_table
state.write_record()
dofile(companion)
local interval = os.getenv("QUILLMAR_STUB_INTERVAL") or "0.033"
while state.deferred do
  local poll = state.deferred
  state.deferred = nil
  poll()
  os.execute("sleep " .. interval)
end
