-- ardour7-lua content_record.lua SESSION_DIR NAME SECONDS
--
-- A 48 kHz session with three mono tracks panned left, centre and right, each with a colour, and
-- SECONDS recorded on each from the Dummy backend: placeholders that content_tool.py fill
-- overwrites with known content (Ardour 7.3 cannot import audio headless). Lines starting with
-- "@@" are read by room_e2e.sh.
local dir, name = arg[1], arg[2]
local seconds = tonumber(arg[3]) or 10
local NG = PBD.GroupControlDisposition.NoGroup

local function wait_for(what, secs, pred)
	for _ = 1, secs * 10 do
		if pred() then return end
		sleep(0.1)
	end
	error("timed out waiting for " .. what)
end

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "Dummy backend not available (hide-dummy-backend=0?)")
-- Any signal will do: the recorded files are overwritten with known content.
assert(backend:set_device_name("Silence") == 0, "no Dummy signal 'Silence'")
assert(create_session(dir, name, 48000), "cannot create session")
assert(Session:nominal_sample_rate() == 48000, "session not at 48 kHz")
Session:cfg():set_use_region_fades(false)

-- name, Ardour pan azimuth (0 = hard left, 1 = hard right), colour 0xRRGGBBAA
local content = {
	{ "Low Sine",   0.0, 0xd94040ff },
	{ "Mid Band",   0.5, 0x40c040ff },
	{ "High Noise", 1.0, 0x4060e0ff },
}
local tracks = {}
for i, s in ipairs(content) do
	local tl = Session:new_audio_track(1, 2, nil, 1, s[1], ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, true, false)
	assert(tl:size() == 1, "cannot add track " .. s[1])
	local t = tl:front()
	t:pan_azimuth_control():set_value(s[2], NG)
	t:presentation_info_ptr():set_color(s[3])
	tracks[i] = t
end

for _, t in ipairs(tracks) do
	t:rec_enable_control():set_value(1, NG)
end
wait_for("record-arm", 5, function ()
	for _, t in ipairs(tracks) do if t:rec_enable_control():get_value() ~= 1 then return false end end
	return true
end)
Session:maybe_enable_record(false)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
wait_for("recording to start", 10, function () return Session:actively_recording() end)
sleep(seconds)
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
wait_for("transport to stop", 10, function () return not Session:transport_rolling() end)
Session:disable_record(false, false)
for _, t in ipairs(tracks) do
	t:rec_enable_control():set_value(0, NG)
end
wait_for("disarm", 5, function ()
	for _, t in ipairs(tracks) do if t:rec_enable_control():get_value() ~= 0 then return false end end
	return true
end)

for i, t in ipairs(tracks) do
	local n = 0
	for r in t:playlist():region_list():iter() do
		n = n + 1
		local ar = r:to_audioregion()
		ar:set_fade_in_active(false)
		ar:set_fade_out_active(false)
		print(string.format("@@ region %s %s %d %d", content[i][1], r:name(), r:position():samples(), r:length():samples()))
	end
	assert(n == 1, "expected one region on " .. content[i][1] .. ", got " .. n)
	print(string.format("@@ track %s id=%s pan=%.3f color=0x%08x", t:name(), t:to_stateful():id():to_s(),
		t:pan_azimuth_control():get_value(), t:presentation_info_ptr():color()))
end

Session:save_state("", false, false, false, false, false)
print("@@ saved")
