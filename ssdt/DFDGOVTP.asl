// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * Discrete graphics over-temperature event. M217 becomes the level-triggered GPE
 * handler _Lxx of the GPE the board routes the alert to.
 */
DefinitionBlock ("", "SSDT", 2, "DFEATR", "DFDGOVTP", 0x00001000)
{
    External (\_TZ.TZDG, ThermalZoneObj)

    Scope (\_GPE)
    {
        Method (M217, 0, NotSerialized)
        {
            Notify (\_TZ.TZDG, 0x80)
        }
    }

    Scope (\_SB)
    {
        // Lets the platform replay a missed alert.
        Method (DOTP, 0, NotSerialized)
        {
            \_GPE.M217 ()
        }
    }
}
