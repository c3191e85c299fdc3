import QtQuick
import QtTest
import "qrc:/qml/adjustments.mjs" as Adjust

// The adjustment dialog's rules without a window: what record a state of the controls sends and
// how a stored record loads into the controls.
TestCase {
    id: testCase
    name: "AdjustRules"

    function init() {
        failOnWarning(/.*/)
    }

    // Applies a list of changes [name, arguments...] of the module to an empty state.
    function changed(steps) {
        let state = Adjust.emptyState()
        for (const step of steps)
            state = Adjust[step[0]].apply(null, [state].concat(step.slice(1)))
        return state
    }

    readonly property var plain: ({ "invert": false, "grayscale": false })

    function withPlain(record) {
        return Object.assign({}, plain, record)
    }

    // ---- the record the controls send ----

    function test_settings_data() {
        return [
            { tag: "untouched", steps: [], record: {} },
            { tag: "a basic slider as a whole number", steps: [["withValue", "brightness", 12.6]],
              record: { "brightness": 13 } },
            { tag: "a basic slider moved back to 0 stays", steps: [["withValue", "hue", 30], ["withValue", "hue", 0]],
              record: { "hue": 0 } },
            { tag: "colour sliders to two decimals",
              steps: [["withValue", "exposure", 0.4567], ["withValue", "gammaCorrection", 1.2049], ["withValue", "tint", -12]],
              record: { "exposure": 0.46, "gammaCorrection": 1.2, "tint": -12 } },
            { tag: "the check boxes", steps: [["withSwitch", "invert", true], ["withSwitch", "grayscale", true]],
              record: { "invert": true, "grayscale": true } },
            { tag: "levels to two decimals", steps: [["withLevel", "gamma", 1.234], ["withLevel", "inBlack", 12]],
              record: { "levels": { "gamma": 1.23, "inBlack": 12 } } },
            { tag: "levels reset", steps: [["withLevel", "gamma", 1.5], ["withoutLevels"]], record: {} },
            { tag: "identity curves are left out",
              steps: [["withCurve", "master", [[0, 0], [1, 1]]], ["withCurve", "red", [[0, 0], [0.5, 0.6], [1, 1]]]],
              record: { "curves": { "red": [[0, 0], [0.5, 0.6], [1, 1]] } } },
            { tag: "only identity curves", steps: [["withCurve", "green", [[0, 0], [1, 1]]]], record: {} },
            { tag: "a curve reset", steps: [["withCurve", "blue", [[0, 0.1], [1, 1]]], ["withoutCurve", "blue"]], record: {} },
            { tag: "posterize below 2 leaves the key out", steps: [["withValue", "posterize", 1]], record: {} },
            { tag: "posterize from 2", steps: [["withValue", "posterize", 6]], record: { "posterize": 6 } },
            { tag: "posterize back to 0", steps: [["withValue", "posterize", 6], ["withValue", "posterize", 0]], record: {} },
            { tag: "threshold on", steps: [["withSwitch", "thresholdOn", true]], record: { "threshold": 128 } },
            { tag: "threshold moved", steps: [["withSwitch", "thresholdOn", true], ["withValue", "threshold", 90.4]],
              record: { "threshold": 90 } },
            { tag: "threshold off", steps: [["withValue", "threshold", 90], ["withSwitch", "thresholdOn", false]],
              record: {} },
            { tag: "colour balance made on its first change", steps: [["withBalance", "midtones", 2, -30]],
              record: { "colorBalance": { "shadows": [0, 0, 0], "midtones": [0, 0, -30], "highlights": [0, 0, 0],
                                          "preserveLuminosity": true } } },
            { tag: "colour balance luminosity first", steps: [["withBalanceLuminosity", false]],
              record: { "colorBalance": { "shadows": [0, 0, 0], "midtones": [0, 0, 0], "highlights": [0, 0, 0],
                                          "preserveLuminosity": false } } },
            { tag: "colour balance reset", steps: [["withBalance", "shadows", 0, 10], ["withoutBalance"]], record: {} },
            { tag: "selective colour family rows", steps: [["withSelective", "blues", 1, 25], ["withSelective", "blues", 3, -5]],
              record: { "selectiveColor": { "blues": [0, 25, 0, -5] } } },
            { tag: "selective colour reset", steps: [["withSelective", "reds", 0, 5], ["withoutSelective"]], record: {} },
            { tag: "black and white on", steps: [["withBlackWhite", true]],
              record: { "blackWhite": { "reds": 40, "yellows": 60, "greens": 40, "cyans": 60, "blues": 20, "magentas": 80 } } },
            { tag: "black and white slider", steps: [["withBlackWhite", true], ["withBlackWhiteValue", "blues", 150]],
              record: { "blackWhite": { "reds": 40, "yellows": 60, "greens": 40, "cyans": 60, "blues": 150, "magentas": 80 } } },
            { tag: "black and white off", steps: [["withBlackWhite", true], ["withBlackWhite", false]], record: {} },
            { tag: "channel mixer on", steps: [["withMixer", true]],
              record: { "channelMixer": { "red": [100, 0, 0, 0], "green": [0, 100, 0, 0], "blue": [0, 0, 100, 0],
                                          "monochrome": false } } },
            { tag: "channel mixer row and monochrome",
              steps: [["withMixer", true], ["withMixerValue", "green", 3, -20], ["withMonochrome", true]],
              record: { "channelMixer": { "red": [100, 0, 0, 0], "green": [0, 100, 0, -20], "blue": [0, 0, 100, 0],
                                          "monochrome": true } } },
            { tag: "photo filter on takes the field's colour",
              steps: [["withFilterColour", "#336699"], ["withPhotoFilter", true]],
              record: { "photoFilter": { "color": "#336699", "density": 25, "preserveLuminosity": true } } },
            { tag: "photo filter colour and density",
              steps: [["withPhotoFilter", true], ["withFilterColour", "#80112233"], ["withFilterDensity", 60]],
              record: { "photoFilter": { "color": "#80112233", "density": 60, "preserveLuminosity": true } } },
            { tag: "photo filter off", steps: [["withPhotoFilter", true], ["withPhotoFilter", false]], record: {} },
            { tag: "gradient map on", steps: [["withGradientMap", true]],
              record: { "gradientMap": { "stops": [[0, "#1b1446"], [1, "#ffd27a"]] } } },
            { tag: "gradient map colour and reverse",
              steps: [["withGradientMap", true], ["withGradientReverse", true], ["withGradientColour", "light", "#ffffff"]],
              record: { "gradientMap": { "stops": [[0, "#1b1446"], [1, "#ffffff"]], "reverse": true } } },
            { tag: "a colour with the map off only moves the field",
              steps: [["withGradientColour", "dark", "#000000"]], record: {} },
            { tag: "a LUT with a size", steps: [["withLut", { "name": "暖色", "size": 2, "data": "AAAA", "amount": 100 }]],
              record: { "lut": { "name": "暖色", "size": 2, "data": "AAAA", "amount": 100 } } },
            { tag: "a refused LUT keeps the one before",
              steps: [["withLut", { "name": "暖色", "size": 2, "data": "AAAA", "amount": 100 }], ["withLut", {}]],
              record: { "lut": { "name": "暖色", "size": 2, "data": "AAAA", "amount": 100 } } },
            { tag: "LUT amount and removal",
              steps: [["withLut", { "name": "a", "size": 2, "data": "AAAA", "amount": 100 }], ["withLutAmount", 40],
                      ["withoutLut"]], record: {} }
        ]
    }

    function test_settings(data) {
        compare(Adjust.settingsOf(changed(data.steps)), withPlain(data.record))
    }

    // A change leaves the state it started from as it was.
    function test_changesCopy() {
        const before = changed([["withBalance", "shadows", 0, 10], ["withCurve", "red", [[0, 0], [0.5, 0.7], [1, 1]]]])
        const record = Adjust.settingsOf(before)
        Adjust.withBalance(before, "shadows", 1, 50)
        Adjust.withCurve(before, "red", [[0, 0], [1, 0.5]])
        Adjust.withValue(before, "brightness", 40)
        Adjust.withoutBalance(before)
        compare(Adjust.settingsOf(before), record)
    }

    // ---- loading a stored record ----

    function test_load_data() {
        const nan = NaN
        return [
            { tag: "basic values present, also 0", record: { "brightness": 0, "lightness": -12 },
              sent: { "brightness": 0, "lightness": -12 } },
            { tag: "colour values at their defaults are not carried",
              record: { "exposure": 0, "gammaCorrection": 1, "vibrance": 0, "offset": 0.1 }, sent: { "offset": 0.1 } },
            { tag: "posterize 0 is off", record: { "posterize": 0 }, sent: {} },
            { tag: "posterize 1 acts and loads as 2", record: { "posterize": 1 }, sent: { "posterize": 2 },
              shown: { "posterize": 2 } },
            { tag: "posterize beyond the slider is kept", record: { "posterize": 100 }, sent: { "posterize": 100 } },
            { tag: "threshold present", record: { "threshold": 200 }, sent: { "threshold": 200 } },
            { tag: "threshold unreadable is the engine's 128", record: { "threshold": "hell" }, sent: { "threshold": 128 } },
            { tag: "values of the wrong type", record: { "brightness": "12", "contrast": null, "hue": true, "invert": "yes",
                                                         "grayscale": 1, "exposure": [1] }, sent: {} },
            { tag: "numbers that are not finite", record: { "brightness": nan, "saturation": Infinity, "temperature": -Infinity,
                                                            "posterize": nan }, sent: {} },
            { tag: "a curve of one point is dropped", record: { "curves": { "master": [[0.5, 0.5]], "red": [[0, 0.1], [1, 1]] } },
              sent: { "curves": { "red": [[0, 0.1], [1, 1]] } } },
            { tag: "a curve with x not increasing is dropped",
              record: { "curves": { "green": [[0, 0], [0.5, 0.6], [0.5, 0.7], [1, 1]] } }, sent: {},
              shown: { "green": [[0, 0], [1, 1]] } },
            { tag: "curves of the wrong type", record: { "curves": [[0, 0], [1, 1]] }, sent: {} },
            { tag: "curve points of the wrong type", record: { "curves": { "blue": [["0", 0], [1, "1"]] } }, sent: {} },
            { tag: "levels members that cannot be read", record: { "levels": { "gamma": "2", "inBlack": 10, "outWhite": nan } },
              sent: { "levels": { "inBlack": 10 } } },
            { tag: "levels of the wrong type", record: { "levels": 5 }, sent: {} },
            { tag: "records of the wrong type", record: { "colorBalance": [1, 2, 3], "blackWhite": "on", "lut": 7,
                                                          "photoFilter": null }, sent: {} }
        ]
    }

    function test_load(data) {
        const state = Adjust.loadState(data.record)
        compare(Adjust.settingsOf(state), withPlain(data.sent))
        if (data.shown && data.shown.posterize !== undefined)
            compare(state.values.posterize, data.shown.posterize)
        if (data.shown && data.shown.green !== undefined)
            compare(Adjust.curvePoints(state, "green"), data.shown.green)
    }

    // The controls show their defaults where the stored record cannot be read.
    function test_loadShowsDefaults() {
        const state = Adjust.loadState({
            "levels": { "inWhite": "x" },
            "colorBalance": { "shadows": [nan(), "a"], "preserveLuminosity": "no" },
            "selectiveColor": { "reds": null },
            "channelMixer": { "green": [Infinity] },
            "blackWhite": { "blues": "x" },
            "photoFilter": { "color": "orange-ish", "density": "x" },
            "gradientMap": { "stops": [[0, 7], "x"] },
            "lut": { "name": 3, "size": "2" }
        })
        compare(Adjust.levelValue(state, "inWhite"), 255)
        compare(Adjust.balanceValue(state, "shadows", 0), 0)
        compare(Adjust.balanceValue(state, "shadows", 1), 0)
        verify(Adjust.balancePreservesLuminosity(state))
        compare(Adjust.selectiveValue(state, "reds", 2), 0)
        compare(Adjust.mixerValue(state, "green", 0), 0)
        compare(Adjust.mixerValue(state, "green", 1), 100)
        compare(Adjust.blackWhiteValue(state, "blues"), 20)
        compare(state.filterColour, "#ec8a00")
        compare(Adjust.photoFilterDensity(state), 25)
        compare(state.darkColour, "#1b1446")
        compare(state.lightColour, "#ffd27a")
        verify(!Adjust.hasLut(state))
        compare(Adjust.lutText(state), "なし")
    }

    function nan() {
        return NaN
    }

    function test_loadNotARecord_data() {
        return [
            { tag: "undefined", record: undefined },
            { tag: "null", record: null },
            { tag: "a list", record: [1, 2] },
            { tag: "a text", record: "brightness" },
            { tag: "a number", record: 4 }
        ]
    }

    function test_loadNotARecord(data) {
        compare(Adjust.settingsOf(Adjust.loadState(data.record)), plain)
    }

    // A record the dialog sends loads and goes out again unchanged.
    function test_roundTrip_data() {
        return [
            { tag: "basic", record: withPlain({ "brightness": 20, "contrast": -10, "hue": 45, "saturation": 5,
                                                 "lightness": -3, "invert": true }) },
            { tag: "levels and curves", record: withPlain({
                  "levels": { "inBlack": 10, "gamma": 1.4, "inWhite": 240, "outBlack": 5, "outWhite": 250 },
                  "curves": { "master": [[0, 0], [0.25, 0.2], [0.75, 0.85], [1, 1]], "blue": [[0, 0.05], [1, 0.95]] } }) },
            { tag: "colour tab", record: withPlain({ "vibrance": 30, "temperature": -20, "tint": 8, "exposure": 0.35,
                                                      "offset": -0.05, "gammaCorrection": 1.25, "grayscale": true }) },
            { tag: "records", record: withPlain({
                  "colorBalance": { "shadows": [10, 0, -5], "midtones": [0, 0, 0], "highlights": [0, 20, 0],
                                    "preserveLuminosity": false },
                  "selectiveColor": { "reds": [0, 10, 0, 0], "neutrals": [5, 5, 5, 5] },
                  "channelMixer": { "red": [80, 20, 0, 0], "green": [0, 100, 0, 0], "blue": [0, 0, 100, 10],
                                    "monochrome": false },
                  "blackWhite": { "reds": 50, "yellows": 60, "greens": 40, "cyans": 60, "blues": 20, "magentas": 80 },
                  "photoFilter": { "color": "#336699", "density": 40, "preserveLuminosity": true },
                  "gradientMap": { "stops": [[0, "#000000"], [1, "#ffffff"]], "reverse": true } }) },
            { tag: "a gradient map of many stops", record: withPlain({
                  "gradientMap": { "stops": [[0, "#000000"], [0.4, "#ff0000"], [1, "#ffffff"]] } }) },
            { tag: "effects", record: withPlain({ "posterize": 8, "threshold": 100,
                                                   "lut": { "name": "映画", "size": 2, "data": "AAAAAAAAAAAA", "amount": 70 } }) }
        ]
    }

    function test_roundTrip(data) {
        compare(Adjust.settingsOf(Adjust.loadState(data.record)), data.record)
    }

    function test_loadColours() {
        const state = Adjust.loadState({ "photoFilter": { "color": "#80336699", "density": 30 },
                                         "gradientMap": { "stops": [[0, "#102030"], [0.5, "#777777"], [1, "#fafafa"]] } })
        compare(state.filterColour, "#80336699")
        compare(state.darkColour, "#102030")
        compare(state.lightColour, "#fafafa")
        compare(Adjust.photoFilterDensity(state), 30)
    }

    function test_lutText() {
        compare(Adjust.lutText(Adjust.emptyState()), "なし")
        compare(Adjust.lutText(changed([["withLut", { "name": "<b>映画</b>", "size": 33, "data": "", "amount": 100 }]])),
                "<b>映画</b>（33³）")
    }
}
