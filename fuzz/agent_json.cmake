# The plug-in agent's JSON decoder with its reply limits (bus replies go
# through it), then the tree encoded again.
lumora_fuzz_target(agent_json SOURCES ${CMAKE_CURRENT_LIST_DIR}/AgentJsonFuzz.cpp
                   LIBS lumora_pluginagent)
