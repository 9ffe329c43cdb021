-- ardour7-lua agent.lua SESSION_DIR NAME COMMAND_FILE create|load [DUMMY_SIGNAL]
--
-- Keeps a headless Ardour running on the Dummy backend and runs each new line of COMMAND_FILE as
-- Lua. Prints "@@ ready <path>", then for command line N "@@ ok N" or "@@ err N <message>",
-- flushed at once so the test can wait for it. The line "quit()" ends the loop. The helpers below
-- keep the test's lines short.
local dir, name, cmdfile = arg[1], arg[2], arg[3]
local mode = arg[4] or "create"
local signal = arg[5] or "Silence"

NG = PBD.GroupControlDisposition.NoGroup
local running = true

local function say (s) io.stdout:write (s .. "\n"); io.stdout:flush () end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "Dummy backend not available (hide-dummy-backend=0?)")
backend:set_device_name (signal)
if mode == "create" then
	assert (create_session (dir, name, 48000), "cannot create session")
else
	assert (load_session (dir, name), "cannot load session")
end

function R (n)
	local r = Session:route_by_name (n)
	assert (not r:isnil (), "no route " .. n)
	return r
end
function add_audio (n, count)
	local tl = Session:new_audio_track (1, 2, nil, count or 1, n, ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, true, false)
	assert (tl:size () == (count or 1), "cannot add audio track " .. n)
end
function add_midi (n)
	local tl = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
		ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, ARDOUR.PluginInfo (), nil, nil, 1, n,
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	assert (tl:size () == 1, "cannot add MIDI track " .. n)
end
function add_bus (n)
	local rl = Session:new_audio_route (2, 2, nil, 1, n, ARDOUR.PresentationInfo.Flag.AudioBus,
		ARDOUR.PresentationInfo.max_order)
	assert (rl:size () == 1, "cannot add bus " .. n)
end
function rename (a, b) R (a):set_name (b) end       -- returns false in 7.3 even when it works
function rename_id (id, b)
	local r = Session:route_by_id (PBD.ID (tostring (id)))
	assert (not r:isnil (), "no route with id " .. id)
	r:set_name (b)
end
-- Ardour's own pan azimuth: 0 = hard left, 0.5 = centre, 1 = hard right.
function pan (n, v) R (n):pan_azimuth_control ():set_value (v, NG) end
function solo (n, v) R (n):solo_control ():set_value (v, NG) end
function mute (n, v) R (n):mute_control ():set_value (v, NG) end
function colour (n, rgba) R (n):presentation_info_ptr ():set_color (rgba) end
function order (n, o) R (n):set_presentation_order (o) end
function play () Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI) end
function stop () Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI) end
function save () Session:save_state ("", false, false, false, false, false) end
function quit () running = false end
-- One line per route and one for the session, for the test to read Ardour's own view.
function dump ()
	for r in Session:get_routes ():iter () do
		local pi = r:presentation_info_ptr ()
		local pa = r:pan_azimuth_control ()
		say (string.format ("@@ route id=%s order=%d flags=0x%x color=0x%08x solo=%d mute=%d pan=%s name=%s",
			r:to_stateful ():id ():to_s (), pi:order (), pi:flags (), pi:color (),
			r:solo_control ():get_value () > 0 and 1 or 0, r:mute_control ():get_value () > 0 and 1 or 0,
			pa:isnil () and "-" or string.format ("%.4f", pa:get_value ()), r:name ()))
	end
	say (string.format ("@@ session rolling=%d path=%s", Session:transport_rolling () and 1 or 0, Session:path ()))
end

say ("@@ ready " .. Session:path ())

local done = 0
while running do
	local f = io.open (cmdfile, "r")
	if f then
		local n = 0
		for line in f:lines () do
			n = n + 1
			if n > done then
				done = n
				local chunk, cerr = load (line)
				local ok, err = false, cerr
				if chunk then ok, err = pcall (chunk) end
				if ok then say ("@@ ok " .. n) else say ("@@ err " .. n .. " " .. tostring (err)) end
				if not running then break end
			end
		end
		f:close ()
	end
	if running then sleep (0.02) end
end
say ("@@ bye")
