// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * Auxiliary display interface of integrated graphics behind its own root port.
 * PBC_ is renamed to the integrated root port's name.
 */
DefinitionBlock ("", "SSDT", 2, "DFEATR", "CDFAAIG2", 0x00001000)
{
    External (\_SB.PCI0.PBC_, DeviceObj)

    Scope (\_SB.PCI0.PBC_)
    {
        Device (AIG2)
        {
            Name (_ADR, Zero)
            Name (AIGV, 0x02)
            Method (AIGQ, 0, NotSerialized)
            {
                Return (AIGV)
            }
        }

        Method (AIGN, 1, NotSerialized)
        {
            Notify (\_SB.PCI0.PBC_, Arg0)
        }
    }
}
