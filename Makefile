# Vexmoor Editor — build, run and test.
#   make run    install what is missing, build the front end and the shell, start the editor
#   make test   the same installs and builds, then every test
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
WEB := apps/web

.PHONY: deps web shell build run test fixtures web-checks build-tagged web-checks-tagged web-unit-tagged test-native test-web test-browser test-shell test-browser-tagged test-shell-tagged test-native-tagged test-web-tagged fixtures-tagged web-typecheck web-typecheck-bench web-lint web-unit bench clean

deps:
	@scripts/install-deps.sh

web: deps
	cd $(WEB) && npm run build

shell: web
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXMOOR_DIST_DIR=$(CURDIR)/$(WEB)/dist
	cmake --build $(BUILD) -j $(JOBS)

run: shell
	$(BUILD)/src/vexmoor-editor

# The two browser lanes run at once where the machine has two cores or more (each line of their output
# says which lane it comes from); on one core one after the other. Every lane runs whatever failed
# before it; the result fails when any did.
LANES_AT_ONCE := $(shell [ $(JOBS) -ge 2 ] && echo yes)
# Each lane runs in three parts at once where twelve cores or more are the run's (`nproc` counts those
# taskset leaves it), in two from eight cores, each part with its own browser or shell, Vite server and
# X display, the files split by their known times; in one part below that, where two parts would only
# wait on each other's cores. `make test SHARDS=n` asks for n parts on any machine.
SHARDS ?= $(shell [ $(JOBS) -ge 12 ] && echo 3 || { [ $(JOBS) -ge 8 ] && echo 2 || echo 1; })
# The tests run in three steps. First, once the npm packages are in, the build (front end, then the
# shell and its tests), the media fixtures and the front end's type checks and lint at once: none
# needs another, and the fixtures' encoders and the type checker (one core each) fill the cores the
# build leaves idle. Then the native tests and the unit tests side by side. Then the two browser
# lanes at once, which read the build and the fixtures. The lanes' cases play, record and draw as the
# clock runs, so nothing else shares the machine with them. Each part prints its time as it ends;
# all of them are printed at the end, then the ten slowest browser test files of both lanes, then
# every browser case that failed, in either lane, with the first lines of its error. On one core
# everything runs in turn. A build that fails ends the run there.
FAILURES := $(abspath $(BUILD))/browser-failures.txt
TIMES := $(abspath $(BUILD))/browser-file-times.txt
STEP_TIMES := $(abspath $(BUILD))/step-times.txt
AT_ONCE := $(if $(LANES_AT_ONCE),-j,-j1)
test: TEST_STARTED := $(shell date +%s)
test: deps
	@status=0; mkdir -p $(BUILD); rm -f $(FAILURES) $(TIMES) $(STEP_TIMES); export VEXMOOR_FAILURES_FILE=$(FAILURES) VEXMOOR_TIMES_FILE=$(TIMES) VEXMOOR_STEP_TIMES=$(STEP_TIMES); \
	steps() { printf "Time of each step of the tests (%s cores, lanes in %s parts):\n  set-up: %s s\n" "$(JOBS)" "$(SHARDS)" "$$setup"; \
	  [ -s $(STEP_TIMES) ] && sed 's/^/  /' $(STEP_TIMES); \
	  printf "  build, fixtures, type checks and lint, at once: %s s\n" "$$building"; }; \
	setup=$$(( $$(date +%s) - $(TEST_STARTED) )); began=$$(date +%s); \
	$(MAKE) --no-print-directory -k $(AT_ONCE) build-tagged fixtures-tagged web-checks-tagged || status=1; \
	building=$$(( $$(date +%s) - began )); began=$$(date +%s); \
	if grep -q '^build: .*failed' $(STEP_TIMES); then \
	  steps; echo "The build failed: no test ran."; exit 1; fi; \
	$(MAKE) --no-print-directory -k $(AT_ONCE) test-native-tagged web-unit-tagged || status=1; \
	first=$$(( $$(date +%s) - began )); began=$$(date +%s); \
	$(MAKE) --no-print-directory -k $(AT_ONCE) test-browser-tagged test-shell-tagged FRONT_END_DIST=$(abspath $(WEB))/dist || status=1; \
	steps; \
	printf "  native tests and unit tests, at once: %s s\n  both lanes, at once: %s s\n  in all: %s s\n" "$$first" "$$(( $$(date +%s) - began ))" "$$(( $$(date +%s) - $(TEST_STARTED) ))"; \
	if [ -s $(TIMES) ]; then echo "The ten slowest browser test files:"; sort -rn $(TIMES) | head -n 10 | sed 's/^/  /'; fi; \
	if [ -s $(FAILURES) ]; then echo "Browser cases that failed:"; cat $(FAILURES); fi; \
	exit $$status

# The front end and the shell with its tests, as `make shell` builds them.
build: shell

# The media both lanes read, made once before they start.
fixtures:
	bash $(WEB)/tests/fixtures/make-media.sh

build-tagged test-browser-tagged test-shell-tagged test-native-tagged test-web-tagged web-checks-tagged web-unit-tagged fixtures-tagged: %-tagged:
	@set -o pipefail; began=$$(date +%s); $(MAKE) --no-print-directory $* 2>&1 | sed -u 's/^/[$(patsubst test-%,%,$*)] /'; status=$$?; \
	took=$$(( $$(date +%s) - began )); echo "[time] $* took $$took s"; \
	[ -z "$$VEXMOOR_STEP_TIMES" ] || echo "$*: $$took s$$( [ $$status = 0 ] || echo ', failed')" >> "$$VEXMOOR_STEP_TIMES"; exit $$status

test-native:
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE xvfb

# The type checks, the lint and the unit tests, side by side.
test-web: web-checks web-unit
web-checks: web-typecheck web-typecheck-bench web-lint
web-typecheck:
	cd $(WEB) && npm run typecheck:app
web-typecheck-bench:
	cd $(WEB) && npm run typecheck:bench
web-lint:
	cd $(WEB) && npm run lint
# (The unit files' times stay out of the browser files' list `make test` ends with.) One runner per
# core: vitest's own choice leaves one core out, half the machine on two cores, where the native tests
# beside it end long before it.
web-unit:
	cd $(WEB) && VEXMOOR_TIMES_FILE= npm test -- --maxWorkers=$(JOBS)

# The production build of the front end the browser tests serve: `make test` hands them the one it has
# just built; run alone, a test that needs one builds its own.
FRONT_END_DIST ?=
test-browser:
	cd $(WEB) && VEXMOOR_FRONT_END_DIST=$(FRONT_END_DIST) VEXMOOR_SHARDS=$(SHARDS) bash tests/browser/lane.sh

# The shell lane: the window's own tests, then the browser tests against the shell's test build (the
# editor built above from this tree's front end, with the test options the editor users run lacks)
# driven through its test-control socket on a real profile, and beside them the smoke test once more
# through WebKitWebDriver, so that route keeps working; each part under an X display of its own.
XVFB := xvfb-run -a -s "-screen 0 1280x1024x24"
SHELL_LANE := VEXMOOR_ENGINE=shell VEXMOOR_SHELL_BINARY=$(abspath $(BUILD))/src/vexmoor-editor-test VEXMOOR_FRONT_END_DIST=$(FRONT_END_DIST)
test-shell:
	cd $(BUILD) && $(XVFB) ctest --output-on-failure --repeat after-timeout:2 -L xvfb
	cd $(WEB) && $(SHELL_LANE) VEXMOOR_SHARDS=$(SHARDS) bash tests/browser/lane.sh \
	  "VEXMOOR_SHELL_DRIVER=webdriver -- tests/browser/smoke.test.ts tests/browser/shell-lifecycle.test.ts"

bench: shell
	@set -e; for b in bench/*.sh; do bash "$$b"; done

clean:
	rm -rf $(BUILD) $(WEB)/dist
