# The overlay panels: the "Stats" and "Settings & Info" windows drawn from the playback snapshots,
# changing playback only by queueing session commands. Dear ImGui calls only; no GPU, no SDL.
add_library(lumetta_overlay STATIC
  ${CMAKE_CURRENT_LIST_DIR}/overlay_alarm_tags.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlay_channel_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlay_command_sender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlay_feed_editor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlay_feed_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlay_flow_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlay_latency.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlay_levels_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlay_hint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlay_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlay_panels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlay_settings_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlay_signal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlay_stats_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlay_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlay_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signal_state.cpp)
target_link_libraries(lumetta_overlay PUBLIC imgui lumetta_playback lumetta_base PRIVATE lumetta_app_core)
