// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * Discrete graphics connection event. M218 becomes the level-triggered GPE handler
 * _Lxx of the GPE the board routes the event to; PB2_ is renamed to the discrete
 * root port's name.
 */
DefinitionBlock ("", "SSDT", 2, "DFEATR", "DFDGCNEV", 0x00001000)
{
    External (\_SB.PCI0.PB2_, DeviceObj)

    Scope (\_GPE)
    {
        Method (M218, 0, NotSerialized)
        {
            Notify (\_SB.PCI0.PB2_, Zero)
        }
    }

    Scope (\_SB.PCI0.PB2_)
    {
        // Lets the platform replay a missed event.
        Method (DCNE, 0, NotSerialized)
        {
            \_GPE.M218 ()
        }
    }
}
