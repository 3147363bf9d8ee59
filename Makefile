# Front door for people: make, make test, make demo, make asan, make bench,
# make install, make deb.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all test demo asan bench soak fuzz install deb clean

# The build's own makes do not announce every directory they enter.
MAKEFLAGS += --no-print-directory

all: $(BUILD)/Makefile
	@cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/Makefile: CMakeLists.txt
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

test: all
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The demo needs only the door, so only the door is built first.
demo: $(BUILD)/Makefile
	@cmake --build $(BUILD) --target zevlc -j $(JOBS)
	@tools/demo.sh $(BUILD)

asan:
	@$(MAKE) --no-print-directory BUILD=build-asan CMAKE_FLAGS="-DZEV_SANITIZE=ON" test

bench: all
	@cmake --build $(BUILD) --target benches -j $(JOBS)
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b; done

# The soak: 250 doors for 60 minutes against callers acting at random,
# every behaviour; e.g. make soak SOAK_ARGS="--doors 100 --minutes 5"
# (bench/soak.cpp lists the options and the behaviours).
SOAK_ARGS ?=
soak: all
	@$(BUILD)/soak --doors 250 --minutes 60 --behaviours all $(SOAK_ARGS)

# The libFuzzer targets, built with clang into build-fuzz; run one with
# e.g. build-fuzz/fuzz_settings -max_total_time=60 -max_len=12288 -len_control=0
FUZZ_CXX ?= $(shell command -v clang++ || command -v clang++-14)
fuzz:
	@test -n "$(FUZZ_CXX)" || { echo "make fuzz needs clang++"; exit 1; }
	@cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DZEV_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@# Each target's working corpus, the first directory of a long run.
	@for src in tests/fuzz/fuzz_*.cpp; do name=$$(basename $$src .cpp); \
	  mkdir -p build-fuzz/corpus/$${name#fuzz_}; done

# make install [PREFIX=/usr/local] [DESTDIR=/staging]: the programs in
# PREFIX/bin, the man pages, the settings in PREFIX/etc/zevlc (/etc/zevlc
# for the prefix /usr), the shipped files in PREFIX/share/zevlc.
PREFIX ?= /usr/local
install:
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --strip

# make deb: the Debian package build/zevlc_<version>_<arch>.deb (prefix
# /usr); prints its path.
deb:
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && cpack -G DEB > cpack.out 2>&1 || { cat cpack.out; exit 1; }
	@sed -n 's/^CPack: - package: \(.*\) generated\.$$/\1/p' $(BUILD)/cpack.out

clean:
	rm -rf build build-asan build-fuzz
