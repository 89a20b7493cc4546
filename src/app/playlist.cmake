# The playlist at run time: the runner that drives the playlist controller and its event coordinator,
# and the overlay's "Playlist" panel. The panel needs Dear ImGui and the overlay's text helpers only,
# so its tests run headless. Included by src/app and by the tests; defines each target once.
if(TARGET lumetta_overlay AND NOT TARGET lumetta_playlist_panel)
  add_library(lumetta_playlist_panel STATIC ${CMAKE_CURRENT_LIST_DIR}/playlist_panel.cpp)
  target_link_libraries(lumetta_playlist_panel PUBLIC imgui lumetta_playback lumetta_base PRIVATE lumetta_overlay)
endif()

# The runner plugs into the window start-up, so it needs the assembled player.
if(TARGET lumetta_playlist_panel AND TARGET lumetta_app_loop AND NOT TARGET lumetta_player_playlist)
  add_library(lumetta_player_playlist STATIC ${CMAKE_CURRENT_LIST_DIR}/player_playlist.cpp
                                             ${CMAKE_CURRENT_LIST_DIR}/playlist_entry_log.cpp)
  target_link_libraries(lumetta_player_playlist PUBLIC lumetta_playlist_panel lumetta_app_loop lumetta_playback
                                                       lumetta_base)
endif()
