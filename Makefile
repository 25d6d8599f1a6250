# Front door of the project: `make run` and `make test` each install what is
# missing (Debian, apt-get), configure, build, then run the program or every test.

JOBS ?= $(shell nproc)
# Warnings are errors in CI (which sets CI=true), plain warnings elsewhere.
WERROR ?= $(if $(CI),ON,OFF)
# One prefix made by wineboot serves the interop tests of every build.
WINE_TEMPLATE := $(CURDIR)/build/wine-template
CMAKE_FLAGS = -DQUORVEX_WERROR=$(WERROR) -DQUORVEX_WINE_TEMPLATE=$(WINE_TEMPLATE) \
	-DQUORVEX_WINDOWS_BUILD=$(CURDIR)/$(WINDOWS_BUILD)

BUILD := build
ASAN_BUILD := build-asan
TSAN_BUILD := build-tsan
WINDOWS_BUILD := build-windows
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_GROWN ?= 1
FUZZERS := registry_file resources text
ORACLE_SEEDS ?= 1 100 200
# make install: where, and into which staging root (both as CMake and
# packagers expect: PREFIX=/usr, DESTDIR=/tmp/stage).
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps configure build run windows fuzz test test-plain test-windows test-asan test-tsan wine-template bench \
	asan-build tsan-build fuzz-build sanitizer-builds \
	install package test-package-chroot clean

all: build

deps:
	@tools/install-deps.sh

# Configuring again is cheap and picks up a changed WERROR.
configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

# The dialog on the user's real prefix (WINEPREFIX, else the one the program
# finds, as installed); it needs a display. Builds the program and its
# registry bridge only, not the tests.
run: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target quorvex-office-settings registry_bridges
	$(BUILD)/app/quorvex-office-settings

# The same sources as a 32-bit Windows program (MinGW-w64, i686), with the
# resources compiled in by windres: build-windows/app/quorvex-office-settings.exe.
# Its test suites too (GoogleTest built from Debian's sources with the cross
# compiler); make test runs them under Wine.
windows: deps
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
		-DCMAKE_BUILD_TYPE=Release -DQUORVEX_WERROR=$(WERROR) -DQUORVEX_WINE_TEMPLATE=$(WINE_TEMPLATE)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The libFuzzer targets (clang), run side by side for FUZZ_SECONDS on their committed
# seed corpus (tests/fuzz/corpus: seeds and the inputs of past findings),
# the inputs earlier runs grew (tests/fuzz/corpus-grown, unless
# FUZZ_GROWN is empty) and a working corpus in build-fuzz; a finding stops
# with its input in build-fuzz.
fuzz: deps fuzz-build
	@# Side by side, each writing its log and its exit status; the results
	@# are then told in a fixed order.
	@for f in $(FUZZERS); do \
		mkdir -p $(FUZZ_BUILD)/corpus/$$f; \
		( $(FUZZ_BUILD)/tests/fuzz/$${f}_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=131072 \
			-artifact_prefix=$(CURDIR)/$(FUZZ_BUILD)/ -print_final_stats=1 \
			$(FUZZ_BUILD)/corpus/$$f tests/fuzz/corpus/$$f \
			$$([ -n "$(FUZZ_GROWN)" ] && [ -d tests/fuzz/corpus-grown/$$f ] && echo tests/fuzz/corpus-grown/$$f) \
			> $(FUZZ_BUILD)/$$f.log 2>&1; \
			echo $$? > $(FUZZ_BUILD)/$$f.status ) & \
	done; wait; \
	failed=0; for f in $(FUZZERS); do \
		echo "== $${f}_fuzzer, $(FUZZ_SECONDS) s"; \
		if [ "$$(cat $(FUZZ_BUILD)/$$f.status)" != 0 ]; then \
			tail -60 $(FUZZ_BUILD)/$$f.log; failed=1; \
		else \
			grep -E '^(Done|stat::number_of_executed_units)' $(FUZZ_BUILD)/$$f.log; \
		fi; \
	done; [ $$failed = 0 ]
	@# Wine as the registry layer's oracle on many seeds (the plain build's
	@# probe): ORACLE_SEEDS="FIRST HOW_MANY CALLS"; none under make test,
	@# whose suites ran the default few already.
	@if [ -n "$(strip $(ORACLE_SEEDS))" ]; then \
		$(MAKE) configure && \
		cmake --build $(BUILD) -j $(JOBS) --target oracle_tests && \
		$(MAKE) wine-template >/dev/null && \
		QUORVEX_WINE_TEMPLATE=$(WINE_TEMPLATE) QUORVEX_ORACLE_SEEDS="$(ORACLE_SEEDS)" \
			$(BUILD)/tests/oracle/oracle_tests --gtest_filter='*Seeds*'; \
	fi

# The sanitizer and fuzzer builds, one build of each at a time (the lock):
# under make test they are made in the background while the plain suites
# run, and a later build of the same tree waits for that one.
BUILDS_LOCK = flock $(CURDIR)/.sanitizer-builds.lock
asan-build:
	$(BUILDS_LOCK) cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUORVEX_SANITIZE=address,undefined \
		-DQUORVEX_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	$(BUILDS_LOCK) cmake --build $(ASAN_BUILD) -j $(JOBS)

tsan-build:
	$(BUILDS_LOCK) cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUORVEX_SANITIZE=thread \
		-DQUORVEX_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	$(BUILDS_LOCK) cmake --build $(TSAN_BUILD) -j $(JOBS) --target utility_tests

fuzz-build:
	CC=clang CXX=clang++ $(BUILDS_LOCK) cmake -S . -B $(FUZZ_BUILD) -DQUORVEX_FUZZ=ON \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(BUILDS_LOCK) cmake --build $(FUZZ_BUILD) -j $(JOBS)

sanitizer-builds: asan-build tsan-build fuzz-build

# Every suite: the plain build's, the Windows build's under Wine, the
# sanitizer builds', then each fuzzer for 5 s. With -j the builds of the
# plain and the Windows program go side by side; the runs take turns in this
# order (the prerequisites below, added for this goal only), as the tests of
# one run share machine-wide things (the tracer's named locks, Wine's
# timing).
test: FUZZ_SECONDS = 5
# Replaying the grown corpus alone took a minute of make test on two cores.
test: FUZZ_GROWN =
test: ORACLE_SEEDS =
test: SANITIZER_BUILDS_BESIDE = 1
test: test-plain test-windows test-asan test-tsan fuzz
	@echo "make test: every suite passed"
ifneq ($(filter test,$(MAKECMDGOALS)),)
test-windows: | test-plain
test-asan: | test-windows
test-tsan: | test-asan
fuzz: | test-tsan
endif

# The window suites of the plain build run the Windows program too. Under
# make test the sanitizer and fuzzer builds are made beside them, at idle
# priority (SCHED_IDLE): the suites mostly wait on Wine and leave the
# processors idle, and any work of theirs comes first. The builds' output
# goes to build/sanitizer-builds.log; they stop when a suite fails.
test-plain: build windows
	@$(if $(SANITIZER_BUILDS_BESIDE),setsid chrt --idle 0 $(MAKE) --no-print-directory sanitizer-builds \
		> $(BUILD)/sanitizer-builds.log 2>&1 & echo $$! > $(BUILD)/sanitizer-builds.pid;) \
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) || \
		{ $(if $(SANITIZER_BUILDS_BESIDE),kill -- -$$(cat sanitizer-builds.pid) 2>/dev/null;) exit 1; }

# The prefix made by wineboot that the Wine tests of every build copy (the
# plain build's tests make it the same way when it is missing); none where
# Wine is not installed (77).
wine-template: deps
	@tools/make-wine-prefix.sh $(WINE_TEMPLATE) || [ $$? -eq 77 ]

# The Windows suites under Wine, one temporary prefix for the run, copied
# from the template; their counts are printed.
test-windows: windows wine-template
	@cd $(WINDOWS_BUILD) && if ctest -V > ctest.log 2>&1; then \
		grep -E '^[0-9]+: \[(==========|  PASSED  )\]' ctest.log; \
		grep -E 'tests passed' ctest.log; \
	else \
		cat ctest.log; exit 1; \
	fi

test-asan: asan-build
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The thread sanitizer watches the tests that share objects between threads.
test-tsan: tsan-build
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) -R 'Thread'

# The install rules of the plain build: the program, its registry bridge,
# the desktop entry, the icons, the manual page. Builds first when there is
# no build yet (so `make && sudo make install` builds as the user).
install:
	@[ -f $(BUILD)/CMakeCache.txt ] || $(MAKE) build
	cmake --build $(BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package (CPack, from the same install rules) and the Windows
# installer (NSIS, of the i686 program).
package: build windows
	cd $(BUILD) && cpack -G DEB
	lintian --fail-on error $(BUILD)/packages/*.deb
	@ls -1 $(BUILD)/packages/*.deb $(WINDOWS_BUILD)/packaging/windows/*-setup.exe

# The package installed into a fresh Debian 12 made by debootstrap (root, a
# mirror, minutes): not part of make test.
test-package-chroot: package
	tools/test-package-chroot.sh $$(ls -t $(BUILD)/packages/*.deb | head -n 1) $(CURDIR)/$(BUILD)/package-chroot

# Figures, not tests: each benchmark prints its own table.
bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

# Every build folder (the Wine prefix of the tests lives in build/ too).
clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(WINDOWS_BUILD) $(FUZZ_BUILD) .sanitizer-builds.lock
