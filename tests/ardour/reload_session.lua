-- Run by ardour7-lua:
--   reload_session.lua SESSION_DIR NAME PLUGIN SNAPSHOT DEVICE [PARAM_INDEX PARAM_VALUE]
-- Loads the session in a fresh process, checks that the plug-in came back
-- (and, if given, that parameter PARAM_INDEX holds PARAM_VALUE), then saves
-- what the plug-in now reports as snapshot SNAPSHOT.

local dir, name, plugin_name, snapshot, device = arg[1], arg[2], arg[3], arg[4], arg[5]
local param_index, param_value = tonumber(arg[6] or ""), tonumber(arg[7] or "")

-- Same signal as when recording, so the session's engine hints stay put.
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "the Dummy backend is not available")
assert(backend:set_device_name(device) == 0, "Dummy backend has no signal " .. device)
assert(load_session(dir, name), "cannot load session " .. dir .. " / " .. name)

local track = Session:route_by_name("Rec")
assert(not track:isnil(), "track Rec missing after reload")
local proc = track:nth_plugin(0)
assert(not proc:isnil(), "no plug-in on track Rec after reload")
local plugin = proc:to_insert():plugin(0)
assert(plugin:name() == plugin_name or proc:name() == plugin_name,
	"first plug-in is " .. proc:name() .. ", not " .. plugin_name)
assert(proc:active(), "plug-in is inactive after reload")
print("@@ plugin " .. plugin:name() .. " " .. plugin:unique_id())

if param_index then
	local v = ARDOUR.LuaAPI.get_processor_param(proc, param_index, true)
	print(string.format("@@ param %d %.9g", param_index, v))
	assert(math.abs(v - param_value) <= 1e-6 * math.max(1, math.abs(param_value)),
		string.format("parameter %d is %.9g after reload, saved %.9g", param_index, v, param_value))
end

Session:save_state(snapshot, false, false, false, false, false)
print("@@ saved " .. snapshot)
