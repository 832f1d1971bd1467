# The web page, built with Debian's emscripten (preset "web", scripts/web): the same core as the
# desktop programs (common/, hexfile/ through the page's in-memory files, links/ with WebHID and
# WebSerial in links/web/, protocol/, dialog/), and the page itself (web/). No tests are built
# here: the page's tests drive it in a browser (tests/web).
add_subdirectory(common)
add_subdirectory(hexfile)
add_subdirectory(links)
add_subdirectory(protocol)
add_subdirectory(dialog)
add_subdirectory(web)
