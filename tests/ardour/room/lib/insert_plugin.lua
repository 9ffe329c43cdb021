-- ardour7-lua insert_plugin.lua SESSION_DIR NAME SNAPSHOT PLUGIN TYPE ROUTE
--
-- Loads the session, inserts the plug-in (by its name as Ardour lists it, of type VST3, LV2,
-- Lua ...) first in ROUTE's chain and saves the session as SNAPSHOT. Prints "@@ saved SNAPSHOT".
local dir, name, snapshot, plugin_name, plugin_type, route_name = arg[1], arg[2], arg[3], arg[4], arg[5], arg[6]

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "Dummy backend not available")
backend:set_device_name ("Silence")
assert (load_session (dir, name), "cannot load session")

local route = Session:route_by_name (route_name)
assert (not route:isnil (), "no route " .. route_name)

local proc = ARDOUR.LuaAPI.new_plugin (Session, plugin_name, ARDOUR.PluginType[plugin_type], "")
if proc:isnil () then
	for p in ARDOUR.LuaAPI.list_plugins ():iter () do
		if p.type == ARDOUR.PluginType[plugin_type] then print ("@@ available " .. p.name) end
	end
	error ("no " .. plugin_type .. " plug-in named " .. plugin_name)
end

assert (route:add_processor_by_index (proc, 0, nil, true) == 0, "cannot insert " .. plugin_name)
print ("@@ inserted " .. proc:name () .. " on " .. route:name ())
Session:save_state (snapshot, false, false, false, false, false)
print ("@@ saved " .. snapshot)
