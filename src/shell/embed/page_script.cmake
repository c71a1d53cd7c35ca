# Wraps the page script in a C++ raw string: cmake -DIN=init.js -DOUT=page_script.cpp -P page_script.cmake
file(READ ${IN} SCRIPT)
file(WRITE ${OUT} "// Generated from src/shell/page/init.js.\n#include \"shell/page_script.hpp\"\n\nnamespace varnok::shell {\nconst std::string_view kPageScript = R\"VARNOKJS(${SCRIPT})VARNOKJS\";\n}\n")
