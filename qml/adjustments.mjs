// The rules of the adjustment dialog that need no window: the tone curve its editor draws, the
// state of its controls, how a stored settings record loads into that state and the settings
// record the state sends. Every function is pure: a change returns a new state and leaves the
// old one as it was, so a QML property holding the state notices every change.
//
// A stored record can come from a project or PSD file: any value may be missing, of the wrong type
// or not finite. Loading shows a control's default for what it cannot read and never throws.

// ---- the tone curve --------------------------------------------------------------------------

export const maxCurvePoints = 16

export function identityCurve() {
    return [[0, 0], [1, 1]]
}

export function isIdentityCurve(points) {
    return Array.isArray(points) && points.length === 2 && points[0][0] === 0 && points[0][1] === 0
           && points[1][0] === 1 && points[1][1] === 1
}

// The curve through the points at x, as the raster engine computes it: flat left of the first and
// right of the last point, in between a monotone cubic Hermite curve (Fritsch-Carlson). Fewer than
// two points give x itself. Not clamped.
export function curveValue(points, x) {
    const n = points.length
    if (n < 2)
        return x
    if (x <= points[0][0])
        return points[0][1]
    if (x >= points[n - 1][0])
        return points[n - 1][1]

    const secant = new Array(n - 1)
    const tangent = new Array(n)
    for (let k = 0; k + 1 < n; ++k) {
        const step = points[k + 1][0] - points[k][0]
        secant[k] = step > 0 ? (points[k + 1][1] - points[k][1]) / step : 0
    }
    tangent[0] = secant[0]
    tangent[n - 1] = secant[n - 2]
    for (let k = 1; k + 1 < n; ++k) {
        const before = secant[k - 1], after = secant[k]
        tangent[k] = before * after <= 0 ? 0 : (before + after) / 2
    }
    // No segment may overshoot; each step sees the tangents the previous one limited.
    for (let k = 0; k + 1 < n; ++k) {
        const dk = secant[k]
        if (dk === 0) {
            tangent[k] = 0
            tangent[k + 1] = 0
            continue
        }
        const a = tangent[k] / dk
        const b = tangent[k + 1] / dk
        const length = a * a + b * b
        if (length > 9) {
            const tau = 3 / Math.sqrt(length)
            tangent[k] = tau * a * dk
            tangent[k + 1] = tau * b * dk
        }
    }

    let k = n - 2
    for (let i = 0; i + 2 < n; ++i) {
        if (x <= points[i + 1][0]) {
            k = i
            break
        }
    }
    const x0 = points[k][0], x1 = points[k + 1][0]
    const h = x1 - x0
    const t = (x - x0) / h
    const t2 = t * t, t3 = t2 * t
    return (2 * t3 - 3 * t2 + 1) * points[k][1] + (t3 - 2 * t2 + t) * h * tangent[k]
           + (3 * t2 - 2 * t3) * points[k + 1][1] + (t3 - t2) * h * tangent[k + 1]
}

// A stored channel the engine uses: 2 to 16 [x, y] pairs of finite numbers in 0..1 with x strictly
// increasing. Anything else gives null (the engine ignores such a channel as a whole).
export function readCurve(value) {
    if (!Array.isArray(value) || value.length < 2 || value.length > maxCurvePoints)
        return null
    const points = []
    for (const pair of value) {
        if (!Array.isArray(pair) || pair.length !== 2 || !inUnitRange(pair[0]) || !inUnitRange(pair[1]))
            return null
        if (points.length > 0 && !(pair[0] > points[points.length - 1][0]))
            return null
        points.push([pair[0], pair[1]])
    }
    return points
}

// ---- the controls ----------------------------------------------------------------------------

// The sliders that hold one number of the record, with their ranges and defaults.
export const sliders = {
    "brightness": { "from": -100, "to": 100, "step": 1, "fallback": 0 },
    "contrast": { "from": -100, "to": 100, "step": 1, "fallback": 0 },
    "hue": { "from": -180, "to": 180, "step": 1, "fallback": 0 },
    "saturation": { "from": -100, "to": 100, "step": 1, "fallback": 0 },
    "lightness": { "from": -100, "to": 100, "step": 1, "fallback": 0 },
    "vibrance": { "from": -100, "to": 100, "step": 1, "fallback": 0 },
    "temperature": { "from": -100, "to": 100, "step": 1, "fallback": 0 },
    "tint": { "from": -100, "to": 100, "step": 1, "fallback": 0 },
    "exposure": { "from": -5, "to": 5, "step": 0.01, "fallback": 0 },
    "offset": { "from": -0.5, "to": 0.5, "step": 0.01, "fallback": 0 },
    "gammaCorrection": { "from": 0.1, "to": 9.99, "step": 0.01, "fallback": 1 },
    "posterize": { "from": 0, "to": 32, "step": 1, "fallback": 0 },
    "threshold": { "from": 1, "to": 255, "step": 1, "fallback": 128 }
}
// The basic tab's sliders, sent as whole numbers once moved or loaded.
export const basicKeys = ["brightness", "contrast", "hue", "saturation", "lightness"]
// The colour tab's sliders, sent rounded to two decimals once moved or loaded.
export const colourKeys = ["vibrance", "temperature", "tint", "exposure", "offset", "gammaCorrection"]

export const levelSliders = {
    "inBlack": { "from": 0, "to": 254, "step": 1, "fallback": 0 },
    "gamma": { "from": 0.1, "to": 4, "step": 0.01, "fallback": 1 },
    "inWhite": { "from": 1, "to": 255, "step": 1, "fallback": 255 },
    "outBlack": { "from": 0, "to": 255, "step": 1, "fallback": 0 },
    "outWhite": { "from": 0, "to": 255, "step": 1, "fallback": 255 }
}

export const curveChannels = ["master", "red", "green", "blue"]
export const balanceTones = ["shadows", "midtones", "highlights"]
export const selectiveFamilies = ["reds", "yellows", "greens", "cyans", "blues", "magentas", "whites", "neutrals",
                                  "blacks"]
export const blackWhiteFamilies = ["reds", "yellows", "greens", "cyans", "blues", "magentas"]
export const blackWhiteDefaults = { "reds": 40, "yellows": 60, "greens": 40, "cyans": 60, "blues": 20, "magentas": 80 }
export const mixerOutputs = ["red", "green", "blue"]

export const filterColour = "#ec8a00"
export const darkColour = "#1b1446"
export const lightColour = "#ffd27a"
export const filterDensity = 25
export const lutAmount = 100

export function identityMixer() {
    return { "red": [100, 0, 0, 0], "green": [0, 100, 0, 0], "blue": [0, 0, 100, 0], "monochrome": false }
}

// The state of every control. `carried` names the single-number sliders whose value goes into the
// next record: the ones the user moved and the ones the loaded record held. The colour texts are
// what the colour fields show, also while their adjustment is off.
export function emptyState() {
    const values = {}
    for (const key in sliders)
        values[key] = sliders[key].fallback
    return {
        "values": values,
        "carried": {},
        "invert": false,
        "grayscale": false,
        "thresholdOn": false,
        "levels": {},
        "curves": {},
        "colorBalance": {},
        "selectiveColor": {},
        "channelMixer": {},
        "blackWhite": {},
        "photoFilter": {},
        "gradientMap": {},
        "lut": {},
        "filterColour": filterColour,
        "darkColour": darkColour,
        "lightColour": lightColour
    }
}

// ---- reading stored values ---------------------------------------------------------------------

function isNumber(value) {
    return typeof value === "number" && isFinite(value)
}

function inUnitRange(value) {
    return isNumber(value) && value >= 0 && value <= 1
}

export function isRecord(value) {
    return typeof value === "object" && value !== null && !Array.isArray(value)
}

function isEmpty(object) {
    return !isRecord(object) || Object.keys(object).length === 0
}

// A colour text the colour fields take: #rgb, #rrggbb or #aarrggbb.
export function isColourText(value) {
    return typeof value === "string" && /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(value)
}

function numberOr(value, fallback) {
    return isNumber(value) ? value : fallback
}

// An element of a stored list, or the fallback where it is missing or not a finite number.
function elementOr(list, index, fallback) {
    return Array.isArray(list) ? numberOr(list[index], fallback) : fallback
}

// A deep copy of plain records and lists; numbers (not finite ones too) and texts stay as they are.
function copyOf(value) {
    if (Array.isArray(value))
        return value.map(copyOf)
    if (isRecord(value)) {
        const copy = {}
        for (const key in value)
            copy[key] = copyOf(value[key])
        return copy
    }
    return value
}

function roundTo(value, decimals) {
    const scale = Math.pow(10, decimals)
    return Math.round(value * scale) / scale
}

// A record handed over from the document as plain script values: the lists inside a map from C++
// arrive as list wrappers that are not arrays. Numbers that are not finite become null, as they do
// when the document stores a record.
export function plainRecord(value) {
    if (!isRecord(value))
        return value
    try {
        return JSON.parse(JSON.stringify(value))
    } catch (error) {
        return {}
    }
}

// ---- reading the state for the controls ----------------------------------------------------------

export function levelValue(state, member) {
    return numberOr(state.levels[member], levelSliders[member].fallback)
}

export function curvePoints(state, channel) {
    const points = state.curves[channel]
    return points ? copyOf(points) : identityCurve()
}

export function balanceValue(state, tone, axis) {
    return elementOr(state.colorBalance[tone], axis, 0)
}

export function balancePreservesLuminosity(state) {
    return state.colorBalance.preserveLuminosity !== false
}

export function selectiveValue(state, family, ink) {
    return elementOr(state.selectiveColor[family], ink, 0)
}

export function blackWhiteOn(state) {
    return !isEmpty(state.blackWhite)
}

export function blackWhiteValue(state, family) {
    return numberOr(state.blackWhite[family], blackWhiteDefaults[family])
}

export function mixerOn(state) {
    return !isEmpty(state.channelMixer)
}

export function mixerValue(state, output, source) {
    const row = mixerOutputs.indexOf(output)
    return elementOr(state.channelMixer[output], source, source === row ? 100 : 0)
}

export function mixerMonochrome(state) {
    return state.channelMixer.monochrome === true
}

export function photoFilterOn(state) {
    return !isEmpty(state.photoFilter)
}

export function photoFilterDensity(state) {
    return numberOr(state.photoFilter.density, filterDensity)
}

export function gradientMapOn(state) {
    return !isEmpty(state.gradientMap)
}

export function gradientReversed(state) {
    return state.gradientMap.reverse === true
}

export function hasLut(state) {
    return isNumber(state.lut.size)
}

export function lutAmountValue(state) {
    return numberOr(state.lut.amount, lutAmount)
}

// "name（size³）", or "なし" without a LUT.
export function lutText(state) {
    if (!hasLut(state))
        return "なし"
    const name = typeof state.lut.name === "string" ? state.lut.name : ""
    return name + "（" + state.lut.size + "³）"
}

// ---- changes -------------------------------------------------------------------------------------

function changed(state, changes) {
    return Object.assign({}, state, changes)
}

// A single-number slider moved: basic sliders keep whole numbers, the colour sliders two decimals.
export function withValue(state, key, value) {
    const rounded = basicKeys.indexOf(key) >= 0 || key === "posterize" || key === "threshold"
                    ? Math.round(value) : roundTo(value, 2)
    const values = Object.assign({}, state.values)
    values[key] = rounded
    const carried = Object.assign({}, state.carried)
    carried[key] = true
    return changed(state, { "values": values, "carried": carried })
}

// "invert", "grayscale" or "thresholdOn".
export function withSwitch(state, key, on) {
    const changes = {}
    changes[key] = on === true
    return changed(state, changes)
}

export function withLevel(state, member, value) {
    const levels = Object.assign({}, state.levels)
    levels[member] = roundTo(value, 2)
    return changed(state, { "levels": levels })
}

export function withoutLevels(state) {
    return changed(state, { "levels": {} })
}

export function withCurve(state, channel, points) {
    const curves = Object.assign({}, state.curves)
    curves[channel] = copyOf(points)
    return changed(state, { "curves": curves })
}

export function withoutCurve(state, channel) {
    const curves = Object.assign({}, state.curves)
    delete curves[channel]
    return changed(state, { "curves": curves })
}

// The first change of the colour balance makes the whole record; a tone's row is read again as
// three numbers (missing or unreadable ones as 0) before one of them changes.
function balanceBase(state) {
    if (!isEmpty(state.colorBalance))
        return copyOf(state.colorBalance)
    return { "shadows": [0, 0, 0], "midtones": [0, 0, 0], "highlights": [0, 0, 0], "preserveLuminosity": true }
}

export function withBalance(state, tone, axis, value) {
    const balance = balanceBase(state)
    const row = [0, 1, 2].map(k => elementOr(balance[tone], k, 0))
    row[axis] = Math.round(value)
    balance[tone] = row
    return changed(state, { "colorBalance": balance })
}

export function withBalanceLuminosity(state, on) {
    const balance = balanceBase(state)
    balance.preserveLuminosity = on === true
    return changed(state, { "colorBalance": balance })
}

export function withoutBalance(state) {
    return changed(state, { "colorBalance": {} })
}

export function withSelective(state, family, ink, value) {
    const selective = isEmpty(state.selectiveColor) ? {} : copyOf(state.selectiveColor)
    const row = [0, 1, 2, 3].map(k => elementOr(selective[family], k, 0))
    row[ink] = Math.round(value)
    selective[family] = row
    return changed(state, { "selectiveColor": selective })
}

export function withoutSelective(state) {
    return changed(state, { "selectiveColor": {} })
}

export function withBlackWhite(state, on) {
    return changed(state, { "blackWhite": on ? Object.assign({}, blackWhiteDefaults) : {} })
}

export function withBlackWhiteValue(state, family, value) {
    const blackWhite = blackWhiteOn(state) ? copyOf(state.blackWhite) : Object.assign({}, blackWhiteDefaults)
    blackWhite[family] = Math.round(value)
    return changed(state, { "blackWhite": blackWhite })
}

export function withMixer(state, on) {
    return changed(state, { "channelMixer": on ? identityMixer() : {} })
}

export function withMixerValue(state, output, source, value) {
    const mixer = mixerOn(state) ? copyOf(state.channelMixer) : identityMixer()
    const own = mixerOutputs.indexOf(output)
    const row = [0, 1, 2, 3].map(k => elementOr(mixer[output], k, k === own ? 100 : 0))
    row[source] = Math.round(value)
    mixer[output] = row
    return changed(state, { "channelMixer": mixer })
}

export function withMonochrome(state, on) {
    const mixer = mixerOn(state) ? copyOf(state.channelMixer) : identityMixer()
    mixer.monochrome = on === true
    return changed(state, { "channelMixer": mixer })
}

export function withPhotoFilter(state, on) {
    return changed(state, { "photoFilter": on ? { "color": state.filterColour, "density": filterDensity,
                                                   "preserveLuminosity": true } : {} })
}

export function withFilterColour(state, text) {
    const changes = { "filterColour": text }
    if (photoFilterOn(state))
        changes.photoFilter = Object.assign(copyOf(state.photoFilter), { "color": text })
    return changed(state, changes)
}

export function withFilterDensity(state, value) {
    if (!photoFilterOn(state))
        return state
    return changed(state, { "photoFilter": Object.assign(copyOf(state.photoFilter), { "density": Math.round(value) }) })
}

function twoStops(dark, light) {
    return [[0, dark], [1, light]]
}

export function withGradientMap(state, on) {
    return changed(state, { "gradientMap": on ? { "stops": twoStops(state.darkColour, state.lightColour) } : {} })
}

// `which` is "dark" or "light". With the map on, its stops become the two colours; a reverse the
// record held stays.
export function withGradientColour(state, which, text) {
    const changes = {}
    changes[which === "dark" ? "darkColour" : "lightColour"] = text
    const next = changed(state, changes)
    if (gradientMapOn(state)) {
        const map = { "stops": twoStops(next.darkColour, next.lightColour) }
        if (state.gradientMap.reverse !== undefined)
            map.reverse = state.gradientMap.reverse
        next.gradientMap = map
    }
    return next
}

export function withGradientReverse(state, on) {
    if (!gradientMapOn(state))
        return state
    return changed(state, { "gradientMap": Object.assign(copyOf(state.gradientMap), { "reverse": on === true }) })
}

// The result of loading a LUT file: taken only when it has a size (a refused file gives an empty
// result, and the LUT held so far stays).
export function withLut(state, lut) {
    if (!isRecord(lut) || !isNumber(lut.size))
        return state
    return changed(state, { "lut": plainRecord(lut) })
}

export function withoutLut(state) {
    return changed(state, { "lut": {} })
}

export function withLutAmount(state, value) {
    if (!hasLut(state))
        return state
    return changed(state, { "lut": Object.assign(copyOf(state.lut), { "amount": Math.round(value) }) })
}

// ---- loading and sending -------------------------------------------------------------------------

// The state of the controls for a stored record. Basic values are carried when present, colour-tab
// values when they differ from the slider's default, "posterize" when not 0 (1 acts as 2 levels in
// the engine and loads as 2) and "threshold" whenever the key is there (an unreadable value means
// the engine's 128). The other records are kept as they are: the controls read from them what they
// can, and sending them again changes nothing the user did not touch.
export function loadState(stored) {
    const state = emptyState()
    const record = plainRecord(stored)
    if (!isRecord(record))
        return state
    for (const key of basicKeys) {
        if (isNumber(record[key])) {
            state.values[key] = record[key]
            state.carried[key] = true
        }
    }
    for (const key of colourKeys) {
        if (isNumber(record[key]) && record[key] !== sliders[key].fallback) {
            state.values[key] = record[key]
            state.carried[key] = true
        }
    }
    if (isNumber(record.posterize)) {
        const levels = Math.trunc(Math.min(255, Math.max(0, record.posterize)))
        if (levels !== 0) {
            state.values.posterize = levels === 1 ? 2 : levels
            state.carried.posterize = true
        }
    }
    if (record.threshold !== undefined) {
        state.thresholdOn = true
        if (isNumber(record.threshold))
            state.values.threshold = record.threshold
    }
    state.invert = record.invert === true
    state.grayscale = record.grayscale === true

    if (isRecord(record.levels)) {
        for (const member in levelSliders) {
            if (isNumber(record.levels[member]))
                state.levels[member] = record.levels[member]
        }
    }
    if (isRecord(record.curves)) {
        for (const channel of curveChannels) {
            const points = readCurve(record.curves[channel])
            if (points)
                state.curves[channel] = points
        }
    }
    for (const key of ["colorBalance", "selectiveColor", "channelMixer", "blackWhite", "photoFilter",
                       "gradientMap", "lut"]) {
        if (isRecord(record[key]))
            state[key] = copyOf(record[key])
    }

    if (isColourText(state.photoFilter.color))
        state.filterColour = state.photoFilter.color
    const stops = state.gradientMap.stops
    if (Array.isArray(stops) && stops.length > 0) {
        const first = stops[0], last = stops[stops.length - 1]
        if (Array.isArray(first) && isColourText(first[1]))
            state.darkColour = first[1]
        if (Array.isArray(last) && isColourText(last[1]))
            state.lightColour = last[1]
    }
    return state
}

// The settings record the state sends: the carried sliders, "invert" and "grayscale" always,
// "levels" when not empty, "curves" with only the channels that are not the identity, the other
// records when not empty, "posterize" from 2 levels and "threshold" while switched on.
export function settingsOf(state) {
    const record = {}
    for (const key of basicKeys) {
        if (state.carried[key])
            record[key] = Math.round(state.values[key])
    }
    record.invert = state.invert
    record.grayscale = state.grayscale
    if (!isEmpty(state.levels))
        record.levels = copyOf(state.levels)
    const curves = {}
    for (const channel of curveChannels) {
        const points = state.curves[channel]
        if (Array.isArray(points) && points.length >= 2 && !isIdentityCurve(points))
            curves[channel] = copyOf(points)
    }
    if (!isEmpty(curves))
        record.curves = curves
    for (const key of colourKeys) {
        if (state.carried[key])
            record[key] = roundTo(state.values[key], 2)
    }
    for (const key of ["colorBalance", "selectiveColor", "channelMixer", "blackWhite", "photoFilter",
                       "gradientMap"]) {
        if (!isEmpty(state[key]))
            record[key] = copyOf(state[key])
    }
    if (state.carried.posterize && state.values.posterize >= 2)
        record.posterize = Math.round(state.values.posterize)
    if (state.thresholdOn)
        record.threshold = Math.round(state.values.threshold)
    if (!isEmpty(state.lut))
        record.lut = copyOf(state.lut)
    return record
}
