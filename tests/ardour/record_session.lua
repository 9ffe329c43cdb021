-- Run by ardour7-lua:
--   record_session.lua SESSION_DIR NAME PLUGIN TYPE SECONDS DEVICE [PARAM]
-- Creates a 48 kHz session with one stereo track "Rec", inserts PLUGIN on it,
-- records SECONDS of the Dummy backend's DEVICE signal, and saves.
-- PARAM: "auto" moves the first plain input parameter off its default so that
-- the saved state is not just the defaults; "none" leaves the plug-in alone.
-- Lines starting with "@@" are read by run_ardour_test.sh.

local dir, name, plugin_name, plugin_type = arg[1], arg[2], arg[3], arg[4]
local seconds = tonumber(arg[5]) or 3
local device = arg[6] or "Uniform White Noise"
local param_mode = arg[7] or "auto"

local function wait_for(what, secs, pred)
	for _ = 1, secs * 10 do
		if pred() then return end
		sleep(0.1)
	end
	error("timed out waiting for " .. what)
end

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "the Dummy backend is not available (hide-dummy-backend?)")
assert(backend:set_device_name(device) == 0, "Dummy backend has no signal " .. device)

assert(create_session(dir, name, 48000), "cannot create session " .. dir)
assert(Session:nominal_sample_rate() == 48000, "session is not at 48 kHz")
print("@@ rate " .. Session:nominal_sample_rate())

-- Ardour's default 64-sample region fades would alter the first and last
-- samples on playback.
Session:cfg():set_use_region_fades(false)

local tracks = Session:new_audio_track(2, 2, nil, 1, "Rec",
	ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
assert(tracks:size() == 1, "cannot add a stereo track")
local track = tracks:front()
assert(track:n_inputs():n_audio() == 2, "track is not stereo")

local proc = ARDOUR.LuaAPI.new_plugin(Session, plugin_name, ARDOUR.PluginType[plugin_type], "")
if proc:isnil() then
	local found = {}
	for p in ARDOUR.LuaAPI.list_plugins():iter() do
		if p.type == ARDOUR.PluginType[plugin_type] then found[#found + 1] = p.name end
	end
	error(string.format("plug-in %q (%s) not found; %s plug-ins known: %s",
		plugin_name, plugin_type, plugin_type, table.concat(found, ", ")))
end
assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "cannot insert the plug-in")
local insert = proc:to_insert()
local plugin = insert:plugin(0)
print("@@ plugin " .. plugin:name() .. " " .. plugin:unique_id())

if param_mode ~= "none" then
	-- A continuous input control, not one the VST3 wrapper adds itself
	-- (bypass, program, MIDI CC); LV2 plug-ins count their audio ports too.
	for i = 0, plugin:parameter_count() - 1 do
		local _, d = plugin:get_parameter_descriptor(i, ARDOUR.ParameterDescriptor())
		local desc = d[2]
		local label = plugin:parameter_label(i)
		local lname = string.lower(label)
		if plugin:parameter_is_input(i) and plugin:parameter_is_control(i) and not desc.toggled and not desc.enumeration
			and not lname:find("bypass") and not lname:find("program")
			and not lname:find("midi cc")
			and desc.upper > desc.lower
			and (param_mode == "auto" or label == param_mode) then
			local old = ARDOUR.LuaAPI.get_processor_param(proc, i, true)
			local target = desc.lower + 0.25 * (desc.upper - desc.lower)
			if math.abs(target - old) < 1e-3 * (desc.upper - desc.lower) then
				target = desc.lower + 0.75 * (desc.upper - desc.lower)
			end
			assert(ARDOUR.LuaAPI.set_processor_param(proc, i, target), "cannot set " .. label)
			wait_for("parameter " .. label, 5, function ()
				return ARDOUR.LuaAPI.get_processor_param(proc, i, true) ~= old
			end)
			print(string.format("@@ param %d %.9g %.9g %s", i,
				ARDOUR.LuaAPI.get_processor_param(proc, i, true), old, label))
			break
		end
	end
end

track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
wait_for("track record-arm", 5, function () return track:rec_enable_control():get_value() == 1 end)
Session:maybe_enable_record(false)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
wait_for("recording to start", 10, function () return Session:actively_recording() end)
sleep(seconds)
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
wait_for("transport to stop", 10, function () return not Session:transport_rolling() end)
Session:disable_record(false, false)

-- A track left armed monitors its input instead of playing the take back.
track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
wait_for("track disarm", 5, function () return track:rec_enable_control():get_value() == 0 end)
wait_for("record disable", 5, function () return not Session:actively_recording() end)

local region, nregions = nil, 0
for r in track:playlist():region_list():iter() do
	region, nregions = r, nregions + 1
end
assert(nregions == 1, "expected one recorded region, got " .. nregions)
assert(region:length():samples() > 0.5 * seconds * 48000, "recording is too short")
local aregion = region:to_audioregion()
aregion:set_fade_in_active(false)
aregion:set_fade_out_active(false)
print(string.format("@@ region %s %d %d", region:name(), region:position():samples(), region:length():samples()))

Session:save_state("", false, false, false, false, false)
print("@@ saved")
